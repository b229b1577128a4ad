// The property tree behind a collection, shared by the collection and its file reader.
#pragma once

#include "tessaly/ObjectModel.h"

#include <memory>
#include <vector>

namespace tessaly {
namespace objectmodel {

class PropertyImpl final : public iProperty {
public:
    PropertyImpl(const BaseString& name, std::unique_ptr<iValue> value)
        : m_name(name), m_value(std::move(value)) {}
    const WideChar* getName() const override { return m_name.text(); }
    const iValue* getValue() const override { return m_value.get(); }
    void setValue(std::unique_ptr<iValue> value) { m_value = std::move(value); }

private:
    BaseString m_name;
    std::unique_ptr<iValue> m_value;
};

class NodeImpl final : public iNode {
public:
    explicit NodeImpl(const BaseString& name) : m_name(name) {}
    ~NodeImpl();
    NodeImpl(const NodeImpl&) = delete;
    NodeImpl& operator=(const NodeImpl&) = delete;

    const WideChar* getName() const override { return m_name.text(); }
    size_t getChildCount() const override { return m_children.size(); }
    iNode* getChild(size_t index) const override;
    size_t getPropertyCount() const override { return m_properties.size(); }
    iProperty* getProperty(size_t index) const override;
    size_t findNodes(const WideChar* name, NodeReferenceSet& found) override;

    // The child of that name, made (as the last child) when create is true; null otherwise.
    NodeImpl* child(const BaseString& name, bool create);
    PropertyImpl* property(const BaseString& name) const;
    // Sets the property of that name (a new one goes last), honouring the set mode.
    void setProperty(const BaseString& name, std::unique_ptr<iValue> value, int mode);

private:
    BaseString m_name;
    std::vector<std::unique_ptr<NodeImpl>> m_children;
    std::vector<std::unique_ptr<PropertyImpl>> m_properties;
};

// Splits "/a/b/c" into its names; false when the path is null, does not begin with "/" or has
// an empty name.
bool splitPath(const WideChar* path, std::vector<BaseString>& names);

} // namespace objectmodel
} // namespace tessaly
