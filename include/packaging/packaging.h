// Everything an embedding program needs.
#pragma once

#include "packaging/CPackage.h"
#include "packaging/CPackageIterator.h"
#include "packaging/packageutils.h"
#include "tessaly/Exception.h"
#include "tessaly/kxOrvDir.h"
