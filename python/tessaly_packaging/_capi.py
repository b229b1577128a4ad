"""Loading the shared library and the C signatures of the functions this package calls."""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
from typing import Dict, List, Optional

ABI_VERSION = 1  # TY_ABI_VERSION of the header these signatures follow

_int32_p = ctypes.POINTER(ctypes.c_int32)
_int64_p = ctypes.POINTER(ctypes.c_int64)
_char_pp = ctypes.POINTER(ctypes.c_char_p)
_handle = ctypes.c_void_p
_handle_p = ctypes.POINTER(ctypes.c_void_p)

WARNING_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)

# Every function returns a ty_status (int32_t); these are their arguments.
SIGNATURES: Dict[str, List[object]] = {
    "ty_status_text": [ctypes.c_int32, _char_pp],
    "ty_version": [_int32_p, _int32_p, _int32_p, _char_pp],
    "ty_abi_version": [_int32_p],
    "ty_text_utf8": [_handle, _char_pp],
    "ty_text_free": [_handle],
    "ty_list_count": [_handle, _int32_p],
    "ty_list_item": [_handle, ctypes.c_int32, _char_pp],
    "ty_list_free": [_handle],
    "ty_records_count": [_handle, _int32_p],
    "ty_records_item": [_handle, ctypes.c_int32, _char_pp, _char_pp, _char_pp],
    "ty_records_free": [_handle],
    "ty_last_error": [_handle_p],
    "ty_set_directory": [ctypes.c_int32, ctypes.c_char_p],
    "ty_get_directory": [ctypes.c_int32, _handle_p],
    "ty_map_drive": [ctypes.c_char, ctypes.c_char_p],
    "ty_set_warning_callback": [WARNING_CALLBACK, ctypes.c_void_p],
    "ty_package_open": [ctypes.c_char_p, _handle_p],
    "ty_package_close": [_handle],
    "ty_package_id": [_handle, _handle_p],
    "ty_package_path": [_handle, _handle_p],
    "ty_package_validity": [_handle, ctypes.c_int32, _int32_p],
    "ty_package_validity_text": [_handle, ctypes.c_int32, _handle_p],
    "ty_package_display_name": [_handle, _handle_p, _int32_p],
    "ty_package_settings": [_handle, ctypes.c_int32, ctypes.c_int32, _handle_p],
    "ty_package_is_activated": [_handle, _int32_p],
    "ty_package_is_embedded": [_handle, _int32_p],
    "ty_package_is_installed": [_handle, _int32_p],
    "ty_package_installation_time": [_handle, _int64_p],
    "ty_package_activate": [_handle],
    "ty_package_embed": [_handle],
    "ty_package_uninstall": [_handle],
    "ty_package_required": [_handle, ctypes.c_int32, _handle_p],
    "ty_package_validate": [_handle, _int32_p, _handle_p],
    "ty_package_find_data": [_handle, ctypes.c_char_p, _int32_p, _handle_p],
    "ty_iterator_open": [ctypes.c_int32, _handle_p],
    "ty_iterator_next": [_handle, _handle_p],
    "ty_iterator_close": [_handle],
    "ty_reading_scope_open": [_handle_p],
    "ty_reading_scope_close": [_handle],
    "ty_find_relative_data_path": [ctypes.c_char_p, _int32_p, _handle_p],
    "ty_native_path": [ctypes.c_char_p, _handle_p],
    "ty_server_version": [_handle_p],
}


def _candidates(path: Optional[str]) -> List[str]:
    if path:
        return [path]
    named = os.environ.get("TESSALY_PACKAGING_LIBRARY")
    if named:
        return [named]
    if sys.platform == "win32":
        return ["packaging.dll"]
    found = ctypes.util.find_library("packaging")
    return ["libpackaging.so.1"] + ([found] if found else [])


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """The library at path, else TESSALY_PACKAGING_LIBRARY, else the installed one; its
    functions typed. Raises OSError when none loads or its ABI is not this package's."""
    errors = []
    for candidate in _candidates(path):
        try:
            # CDLL: the interface uses the C calling convention on every host.
            library = ctypes.CDLL(candidate)
            break
        except OSError as error:
            errors.append("%s: %s" % (candidate, error))
    else:
        raise OSError("the packaging library was not found (%s)" % "; ".join(errors))
    for name, arguments in SIGNATURES.items():
        function = getattr(library, name)
        function.argtypes = arguments
        function.restype = ctypes.c_int32
    abi = ctypes.c_int32()
    if library.ty_abi_version(ctypes.byref(abi)) != 0 or abi.value != ABI_VERSION:
        raise OSError("%s has ABI %d; this package needs %d" % (candidate, abi.value, ABI_VERSION))
    return library
