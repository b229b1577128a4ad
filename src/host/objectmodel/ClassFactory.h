// The classes newInstance knows, with a way to stand in another factory for one of them (tests
// use it to hand the library objects they can watch, or that lack an interface).
#pragma once

#include "tessaly/ObjectModel.h"

namespace tessaly {
namespace objectmodel {

typedef Ref<iObject> (*ClassFactory)();

// Makes newInstance(className) use factory; a null factory restores the built-in one. Returns
// the factory in use before (null for the built-in one).
ClassFactory setClassFactory(const char* className, ClassFactory factory);

} // namespace objectmodel
} // namespace tessaly
