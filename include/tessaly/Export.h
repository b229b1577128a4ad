// Export macro, the wide character type and the literal macro shared by every public header.
// The macro part is also read by the C interface's header, so it stays valid C.
#pragma once

#if defined(_WIN32)
#if defined(TY_BUILDING_PACKAGING)
#define TY_EXPORT __declspec(dllexport)
#elif defined(TY_STATIC_PACKAGING)
#define TY_EXPORT
#else
#define TY_EXPORT __declspec(dllimport)
#endif
#else
#define TY_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
namespace tessaly {

// One UTF-16 code unit on every host, so buffer sizes and hashes agree.
#if defined(_WIN32)
typedef wchar_t WideChar;
#define TY_WIDE_(text) L##text
#else
typedef char16_t WideChar;
#define TY_WIDE_(text) u##text
#endif
#define TY_WIDE(text) TY_WIDE_(text)

} // namespace tessaly
#endif
