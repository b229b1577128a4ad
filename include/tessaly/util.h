// String, conversion and time utilities of the host core.
#pragma once

#include "tessaly/Array.h"
#include "tessaly/BaseString.h"
#include "tessaly/Export.h"

#include <ctime>
#include <string>

namespace tessaly {
namespace util {

// Splits text at any of the delimiter characters. With skipEmpty, empty parts are dropped.
TY_EXPORT void singleStringToMultipleStrings(const BaseString& text, const WideChar* delimiters,
                                             Array<BaseString>& parts, bool skipEmpty);
TY_EXPORT void singleCStringToMultipleCStrings(const char* text, const char* delimiters,
                                               Array<std::string>& parts, bool skipEmpty);
// Three-way comparison; flag 1 folds the ASCII letters A-Z. Null sorts as empty.
TY_EXPORT int strcmpAdvanced(const WideChar* a, const WideChar* b, int flag);
// Compares at most n code units, folding A-Z.
TY_EXPORT int strnicmpAscii(const WideChar* a, const WideChar* b, size_t n);
TY_EXPORT bool ConvertStringtoUTF8(const BaseString& wide, std::string& narrow);
TY_EXPORT bool ConvertUTF8toString(BaseString& wide, const char* narrow);
// The operating system's text for the last error; false when there is none.
TY_EXPORT bool GetLastErrorMsg(BaseString& text);
// Formats like the C library's ctime ("Tue Mar 04 10:15:00 2008\n") into buffer.
TY_EXPORT char* ctime(long long time, char* buffer, size_t size);
// White space as the wide space class sees it.
TY_EXPORT bool isSpace(WideChar c);
TY_EXPORT WideChar foldAscii(WideChar c);
TY_EXPORT size_t length(const WideChar* text);
// Suspends the calling thread.
TY_EXPORT void Sleep(unsigned long milliseconds);

} // namespace util
} // namespace tessaly
