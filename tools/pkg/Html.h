// The pieces of the status page that must be right whatever a package holds: text escaped for
// HTML, names made into URL parts, and Graphviz's SVG reduced to what cannot run anything.
#pragma once

#include <string>

namespace tool {

// UTF-8 text as HTML text or as a quoted attribute value: & < > " ' become references; bytes
// that are not UTF-8 and control characters (other than tab and line end) become U+FFFD.
// Every text of the page goes through this one function.
std::string htmlText(const std::string& utf8);

// Percent-encoding of everything but ASCII letters, digits and "-._~": a URL path segment or
// fragment that no text can turn into another scheme, host or attribute.
std::string urlPart(const std::string& utf8);

// The <svg> element of a Graphviz SVG document, its prolog, doctype and comments left out, or
// "" when the document holds anything but plain drawing: an element outside the drawing set
// (script, foreignObject, image, animation), an event-handler attribute, a link that is not a
// fragment of the page, or a url() reference.
std::string inertSvg(const std::string& document);

} // namespace tool
