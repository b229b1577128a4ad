// The validity check of a query that goes on to read package.conf, in two halves around the open
// that reads it: when that open succeeds, the folder exists and package.conf is a readable regular
// file, which is all the tests IsValid would have made after the id's; when it fails, IsValid's
// remaining tests run in their order, so that every state, and its message, is the one IsValid
// gives.
#pragma once

#include "packaging/CPackage.h"

namespace tessaly {

struct CPackage::ValidityByOpen {
    // The tests before the readability test (validated already, id, confinement, paths, short
    // names), without the marker files. True when the open is to decide; otherwise state is the
    // answer.
    static bool openDecides(const CPackage& package, ValidityState& state);
    // The open succeeded: the package is valid.
    static ValidityState opened(const CPackage& package);
    // The open failed (or read nothing to hold): the folder and readability tests of IsValid.
    static ValidityState notOpened(const CPackage& package);

    // IsValid's tests, unframed. The first half is the tests before the folder's: true when the
    // second half (the folder, package.conf, and the markers when asked for) decides.
    static bool idTests(const CPackage& package, ValidityState& state);
    static ValidityState fileTests(const CPackage& package, bool requireInstalled);
};

} // namespace tessaly
