"""The package-management library of the Tessaly server, through its C interface (ctypes).

Text crosses the interface as UTF-8; bytes of a file name that are not UTF-8 come back as
lone surrogates (the ``surrogateescape`` error handler), and go back to the library as the
same bytes. Paths the library hands out are Windows-style; the properties named ``path`` give
the native form, as the tool prints it.
"""
from __future__ import annotations

import ctypes
import os
import threading
from dataclasses import dataclass
from enum import IntEnum, IntFlag
from typing import Callable, Iterator, List, Optional, Tuple

from . import _capi

__all__ = [
    "Status", "Directory", "Validity", "Keyword", "PATH_KEYWORDS", "Selection", "EnvFlag", "State",
    "PackagingError", "InvalidArgument", "OutOfMemory", "Version", "Setting", "Library",
    "Package", "Server",
]


class Status(IntEnum):
    OK = 0
    FAILED = 1
    NO_MEMORY = 2
    INVALID_ARGUMENT = 3


class Directory(IntEnum):
    SERVER_ROOT = 0
    WORK = 1
    PERL = 10
    GLOBALS = 13


class Validity(IntEnum):
    VALID = 0
    FOLDER_MISSING = 1
    CONFIG_UNREADABLE = 2
    NOT_INSTALLED = 3
    NAME_MISSING = 4


class Keyword(IntEnum):
    NONE = 0
    NAME = 1
    VENDOR = 2
    VERSION = 3
    REQUIRE = 4
    XML = 5
    PERL = 6
    JAVA = 7
    VBSCRIPT = 8
    RUNPROGRAM = 9
    SETENV = 10
    APPENDENV = 11
    PREPENDENV = 12
    GLOBAL = 13
    DATA = 14
    WEB = 15
    HELPDOC = 16
    ONINSTALL = 17
    ONUNINSTALL = 18
    TESSALYSCRIPT = 19


# Keywords whose values are paths (the tool prints them in native form, as settings() does).
PATH_KEYWORDS = frozenset({Keyword.XML, Keyword.DATA, Keyword.WEB, Keyword.HELPDOC,
                           Keyword.TESSALYSCRIPT})


class Selection(IntEnum):
    ACTIVE = 1
    EMBEDDED = 2
    INSTALLED = 3
    UNINSTALLED = 4
    ALL = 7


class EnvFlag(IntFlag):
    APPEND = 0x100
    PREPEND = 0x200


class State(IntEnum):
    """How a package is installed."""

    NOT_INSTALLED = 0
    ACTIVE = 1
    EMBEDDED = 2


class PackagingError(Exception):
    """A call of the library failed. lines: the library's message lines, innermost cause
    first."""

    def __init__(self, function: str, status: int, lines: List[str]) -> None:
        self.function = function
        self.status = Status(status) if status in Status._value2member_map_ else status
        self.lines = lines
        super().__init__("%s: %s" % (function, "; ".join(lines) or "status %d" % status))


class InvalidArgument(PackagingError, ValueError):
    pass


class OutOfMemory(PackagingError, MemoryError):
    pass


@dataclass(frozen=True)
class Version:
    major: int
    minor: int
    patch: int
    text: str
    abi: int


@dataclass(frozen=True)
class Setting:
    """One setting of package.conf: its name, value and options (a keyword's record)."""

    name: str
    value: str
    options: str


def _encode(text: str) -> bytes:
    return text.encode("utf-8", "surrogateescape")


def _decode(raw: Optional[bytes]) -> str:
    return (raw or b"").decode("utf-8", "surrogateescape")


class Library:
    """The loaded shared library (path: see tessaly_packaging._capi.load)."""

    def __init__(self, path: Optional[str] = None) -> None:
        self._lib = _capi.load(path)
        self._warning_callback = None  # kept alive while the library may call it

    # --- calls and result objects -----------------------------------------------------------

    def _last_error(self) -> List[str]:
        lines = ctypes.c_void_p()
        if self._lib.ty_last_error(ctypes.byref(lines)) != Status.OK:
            return []
        try:
            return self._items(lines, check=False)
        finally:
            self._lib.ty_list_free(lines)

    def call(self, name: str, *arguments: object) -> None:
        status = getattr(self._lib, name)(*arguments)
        if status == Status.OK:
            return
        kind = {Status.INVALID_ARGUMENT: InvalidArgument, Status.NO_MEMORY: OutOfMemory}
        raise kind.get(status, PackagingError)(name, status, self._last_error())

    def _items(self, handle: ctypes.c_void_p, check: bool = True) -> List[str]:
        count = ctypes.c_int32()
        if self._lib.ty_list_count(handle, ctypes.byref(count)) != Status.OK:
            if check:
                self.call("ty_list_count", handle, ctypes.byref(count))
            return []
        items = []
        for index in range(count.value):
            item = ctypes.c_char_p()
            self.call("ty_list_item", handle, index, ctypes.byref(item))
            items.append(_decode(item.value))
        return items

    def text(self, name: str, *arguments: object, more: Tuple[object, ...] = ()) -> str:
        """Calls name(arguments..., &text, more...) and gives the text."""
        handle = ctypes.c_void_p()
        self.call(name, *arguments, ctypes.byref(handle), *more)
        try:
            utf8 = ctypes.c_char_p()
            self.call("ty_text_utf8", handle, ctypes.byref(utf8))
            return _decode(utf8.value)
        finally:
            self._lib.ty_text_free(handle)

    def list(self, name: str, *arguments: object) -> List[str]:
        handle = ctypes.c_void_p()
        self.call(name, *arguments, ctypes.byref(handle))
        try:
            return self._items(handle)
        finally:
            self._lib.ty_list_free(handle)

    def records(self, name: str, *arguments: object) -> List[Setting]:
        handle = ctypes.c_void_p()
        self.call(name, *arguments, ctypes.byref(handle))
        try:
            count = ctypes.c_int32()
            self.call("ty_records_count", handle, ctypes.byref(count))
            result = []
            for index in range(count.value):
                fields = [ctypes.c_char_p() for _ in range(3)]
                self.call("ty_records_item", handle, index, *[ctypes.byref(f) for f in fields])
                result.append(Setting(*(_decode(f.value) for f in fields)))
            return result
        finally:
            self._lib.ty_records_free(handle)

    # --- the library and the host configuration -----------------------------------------

    def version(self) -> Version:
        major, minor, patch, abi = (ctypes.c_int32() for _ in range(4))
        text = ctypes.c_char_p()
        self.call("ty_version", ctypes.byref(major), ctypes.byref(minor), ctypes.byref(patch),
                  ctypes.byref(text))
        self.call("ty_abi_version", ctypes.byref(abi))
        return Version(major.value, minor.value, patch.value, _decode(text.value), abi.value)

    def status_text(self, status: int) -> str:
        text = ctypes.c_char_p()
        self._lib.ty_status_text(status, ctypes.byref(text))
        return _decode(text.value)

    def set_directory(self, kind: Directory, path: Optional[str]) -> None:
        self.call("ty_set_directory", int(kind), None if path is None else _encode(path))

    def get_directory(self, kind: Directory) -> str:
        return self.text("ty_get_directory", int(kind))

    def native_path(self, library_path: str) -> str:
        """The native form of a path the library handed out."""
        return self.text("ty_native_path", _encode(library_path))

    def set_warning_callback(self, callback: Optional[Callable[[str], None]]) -> None:
        """callback receives each warning (on the thread that raised it); None restores the
        default, standard error."""
        if callback is None:
            self.call("ty_set_warning_callback", _capi.WARNING_CALLBACK(), None)
            self._warning_callback = None
            return

        def relay(_user: object, text: bytes) -> None:
            callback(_decode(text).rstrip("\r\n"))

        wrapped = _capi.WARNING_CALLBACK(relay)
        self.call("ty_set_warning_callback", wrapped, None)
        self._warning_callback = wrapped

    def server_version(self) -> str:
        return self.text("ty_server_version")

    def find_data(self, relative_path: str) -> Optional[str]:
        """The data path across the active packages' data folders (native form), or None."""
        found = ctypes.c_int32()
        answer = self.text("ty_find_relative_data_path", _encode(relative_path),
                           ctypes.byref(found))
        return self.native_path(answer) if found.value else None

    # --- packages ------------------------------------------------------------------------

    def package(self, package_id: str) -> "Package":
        handle = ctypes.c_void_p()
        self.call("ty_package_open", _encode(package_id), ctypes.byref(handle))
        return Package(self, handle)

    def packages(self, which: Selection = Selection.ALL) -> Iterator["Package"]:
        """The packages in the order of the package walk; the caller closes each (with)."""
        iterator = ctypes.c_void_p()
        self.call("ty_iterator_open", int(which), ctypes.byref(iterator))
        try:
            while True:
                handle = ctypes.c_void_p()
                self.call("ty_iterator_next", iterator, ctypes.byref(handle))
                if not handle:
                    return
                yield Package(self, handle)
        finally:
            self._lib.ty_iterator_close(iterator)

    def reading_scope(self) -> "ReadingScope":
        """A context manager under which this thread's validations and queries read each
        package.conf once and look at each path once: a batch that reports one moment's state.
        It must end on the thread that began it."""
        return ReadingScope(self)


class ReadingScope:
    """An open reading scope of the calling thread (Library.reading_scope)."""

    def __init__(self, library: Library) -> None:
        self._library = library
        self._handle: Optional[ctypes.c_void_p] = None

    def __enter__(self) -> "ReadingScope":
        if self._handle is not None:
            raise ValueError("the reading scope is open already")
        handle = ctypes.c_void_p()
        self._library.call("ty_reading_scope_open", ctypes.byref(handle))
        self._handle = handle
        return self

    def __exit__(self, *_exc: object) -> None:
        # A close the library refuses (on another thread) leaves the scope open to close again.
        if self._handle is not None:
            self._library.call("ty_reading_scope_close", self._handle)
            self._handle = None


class Package:
    """A handle on one package; a context manager that closes it."""

    def __init__(self, library: Library, handle: ctypes.c_void_p) -> None:
        self._library = library
        self._handle: Optional[ctypes.c_void_p] = handle
        self._lock = threading.Lock()

    def __enter__(self) -> "Package":
        return self

    def __exit__(self, *_exc: object) -> None:
        self.close()

    def close(self) -> None:
        with self._lock:
            handle, self._handle = self._handle, None
        if handle:
            self._library.call("ty_package_close", handle)

    @property
    def handle(self) -> ctypes.c_void_p:
        if not self._handle:
            raise ValueError("the package is closed")
        return self._handle

    def _flag(self, name: str) -> bool:
        value = ctypes.c_int32()
        self._library.call(name, self.handle, ctypes.byref(value))
        return value.value != 0

    @property
    def id(self) -> str:
        return self._library.text("ty_package_id", self.handle)

    @property
    def library_path(self) -> str:
        """The package folder as the library writes it (Windows-style)."""
        return self._library.text("ty_package_path", self.handle)

    @property
    def path(self) -> str:
        """The package folder, native."""
        return self._library.native_path(self.library_path)

    @property
    def display_name(self) -> str:
        return self._library.text("ty_package_display_name", self.handle, more=(None,))

    @property
    def state(self) -> State:
        if self._flag("ty_package_is_activated"):
            return State.ACTIVE
        if self._flag("ty_package_is_embedded"):
            return State.EMBEDDED
        return State.NOT_INSTALLED

    @property
    def installed_at(self) -> int:
        """Seconds since 1970 (0 when not installed)."""
        seconds = ctypes.c_int64()
        self._library.call("ty_package_installation_time", self.handle, ctypes.byref(seconds))
        return seconds.value

    def validity(self, require_installed: bool = False) -> Validity:
        state = ctypes.c_int32()
        self._library.call("ty_package_validity", self.handle, int(require_installed),
                           ctypes.byref(state))
        return Validity(state.value)

    def validate(self) -> List[str]:
        """The problems of the configuration, one line each (empty when there is none)."""
        valid = ctypes.c_int32()
        return self._library.list("ty_package_validate", self.handle, ctypes.byref(valid))

    def settings(self, keyword: Keyword, require_installed: bool = False,
                 library_paths: bool = False) -> List[Setting]:
        """The settings of keyword in file order (with those of required packages where the
        keyword takes them). Values of PATH_KEYWORDS are native paths unless library_paths."""
        found = self._library.records("ty_package_settings", self.handle, int(keyword),
                                      int(require_installed))
        if library_paths or keyword not in PATH_KEYWORDS:
            return found
        native = self._library.native_path
        return [Setting(s.name, native(s.value) if s.value else s.value, s.options)
                for s in found]

    def required(self, include_base: bool = False) -> List[str]:
        return self._library.list("ty_package_required", self.handle, int(include_base))

    def find_data(self, relative_path: str) -> Optional[str]:
        """The path within this package's data folders (native form), or None."""
        found = ctypes.c_int32()
        answer = self._library.text("ty_package_find_data", self.handle,
                                    _encode(relative_path), ctypes.byref(found))
        return self._library.native_path(answer) if found.value else None

    def activate(self) -> None:
        self._library.call("ty_package_activate", self.handle)

    def embed(self) -> None:
        self._library.call("ty_package_embed", self.handle)

    def uninstall(self) -> None:
        self._library.call("ty_package_uninstall", self.handle)


class Server(Library):
    """The library pointed at one server root, which must exist (it holds apps). A context
    manager that clears the root and the warning callback again."""

    def __init__(self, root: str, library: Optional[str] = None) -> None:
        if not os.path.isdir(os.path.join(root, "apps")):
            raise FileNotFoundError("not a server root (no apps folder): %s" % root)
        super().__init__(library)
        self.root = root
        self.set_directory(Directory.SERVER_ROOT, os.path.abspath(root))

    def __enter__(self) -> "Server":
        return self

    def __exit__(self, *_exc: object) -> None:
        self.set_warning_callback(None)
        self.set_directory(Directory.SERVER_ROOT, None)
