// The JSON documents of --json: texts, arrays and objects written as compact UTF-8.
#pragma once

#include "tessaly/BaseString.h"

#include <string>
#include <utility>
#include <vector>

namespace tool {

// A JSON string. UTF-16 pairs become UTF-8; a lone surrogate (the host's form of a byte that
// was not valid UTF-8) is escaped as \uXXXX, so no text is dropped or replaced.
std::string jsonString(const tessaly::BaseString& text);
std::string jsonString(const std::string& utf8);

// Members and elements are JSON texts already.
std::string jsonArray(const std::vector<std::string>& elements);

class JsonObject {
public:
    JsonObject& add(const std::string& key, const std::string& json);
    JsonObject& add(const tessaly::BaseString& key, const std::string& json);
    std::string text() const;

private:
    std::vector<std::pair<std::string, std::string>> m_members; // key and value as JSON
};

} // namespace tool
