// Property collections as small XML documents:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <properties>
//     <node name="vendor">
//       <property name="colour" type="text">red</property>
//       <property name="folders" type="array">
//         <item>C:\one</item>
//       </property>
//     </node>
//   </properties>
//
// Texts are kept exactly and the document is always well-formed XML 1.0: markup characters and
// carriage returns are written as references. A text holding a code unit that XML 1.0 cannot
// hold at all, not even as a reference (a control character other than tab, line feed and
// carriage return, a lone surrogate, U+FFFE, U+FFFF), is written whole as its UTF-16 code units,
// four hexadecimal digits each: a value as the content of an element marked encoding="utf-16",
// a name in the attribute name-utf-16 instead of name:
//
//       <property name-utf-16="0061000162" type="text" encoding="utf-16">0078001F</property>
//
// so a read gives back the code units that were written.
#pragma once

#include "host/objectmodel/PropertyTree.h"

#include <string>

namespace tessaly {
namespace objectmodel {
namespace xml {

typedef std::basic_string<WideChar> Text;

constexpr const WideChar* DocumentElement = TY_WIDE("properties");
constexpr const WideChar* NodeElement = TY_WIDE("node");
constexpr const WideChar* PropertyElement = TY_WIDE("property");
constexpr const WideChar* ItemElement = TY_WIDE("item");
constexpr const WideChar* NameAttribute = TY_WIDE("name");
constexpr const WideChar* EncodedNameAttribute = TY_WIDE("name-utf-16");
constexpr const WideChar* EncodingAttribute = TY_WIDE("encoding");
constexpr const WideChar* EncodingUtf16 = TY_WIDE("utf-16");
constexpr const WideChar* TypeAttribute = TY_WIDE("type");
constexpr const WideChar* TypeText = TY_WIDE("text");
constexpr const WideChar* TypeArray = TY_WIDE("array");

// The document of collection; a null collection or an empty root gives an empty document.
Text document(const iPropertyCollection* collection);

// Reads a document into root. Throws, naming path and the line, at the first thing that is not
// well formed or not a document of this form.
void read(const WideChar* path, const Text& text, NodeImpl& root);

} // namespace xml
} // namespace objectmodel
} // namespace tessaly
