// A batch's verdicts on the path settings that take in those of the required packages (perl, java,
// vbscript). A package's answer is its own records followed by the whole answers of the packages it
// requires, in their order, as long as nothing on the way warns: no package below it is invalid or
// unconfined, none lies on a require cycle, no package.conf has a line the reader cuts, and the
// answer stays within the walk's limits. Then a validation that finds a required package's whole
// answer sound need not look at those records again under every package above it: validating a
// whole server checks each package's own records once instead of once for every package that
// requires it, directly or not. Kept in the thread's reading scope; without one, or when anything
// on the way is not as above, the verdict is unknown and the caller checks the query's answer.
#pragma once

#include "packaging/CPackage.h"

#include <cstdint>

namespace tessaly {

struct CPackage::MergedPaths {
    struct Verdict {
        bool known = false;       // false: the query's whole answer is to be checked
        bool clean = false;       // every record of the answer names a path that exists and holds
                                  // no "..", so no package can find it outside its folder
        bool othersClean = false; // all that the required packages add is so
        uint32_t count = 0;       // records in the whole answer
    };

    // The verdict on package's answer for keyword: perl, java or vbscript; unknown for any other.
    static Verdict ask(const CPackage& package, PackageKeyword keyword);
    // The package's own records of keyword, as the walk reads them (src/model/KeywordQueries.cpp).
    static void readOwn(const CPackage& package, PackageKeyword keyword,
                        Array<NameValue_Tag>& records);
    // The own records of count keywords into records[0] to records[count - 1], each as a reading
    // of the package's own would give them, when the package is valid as that reading finds it
    // (its id's tests, then its held text loads) and its package.conf is held whole and can have
    // no line the reader cuts: then no reading can warn or fail to open, and each is a scan of
    // the held text. False, with nothing read, otherwise.
    static bool readKept(const CPackage& package, const PackageKeyword* keywords,
                         Array<NameValue_Tag>* records, size_t count);

private:
    class Memo; // what the scope keeps
};

} // namespace tessaly
