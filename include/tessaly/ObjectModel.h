// The host object model: property trees seen through an execution context, reference-counted
// property collections, property values and the component database that keeps collections
// under a name.
//
// Paths of a collection are "/"-separated names: "/a/b/c" is the property c of node b, a child
// of node a, a child of the collection's (unnamed) root. Nodes and properties keep the order in
// which they were first set.
#pragma once

#include "tessaly/Array.h"
#include "tessaly/BaseString.h"
#include "tessaly/Exception.h"
#include "tessaly/Export.h"

#include <cstddef>
#include <vector>

namespace tessaly {

class iNode;
class iProperty;
class iValue;

// The name under which the application globals are kept in the component database, and the
// base name of their stored file.
constexpr const WideChar* ORV_AppGlobals = TY_WIDE("AppGlobals");

// The class newInstance builds a property collection from.
constexpr const char* PropertyCollectionClass = "Orvane.data.PropertyCollection";

// Borrowed references to objects of a tree, in the order they were found.
template <class T> class ReferenceSetImpl {
public:
    size_t getSize() const { return m_items.size(); }
    T* operator[](size_t index) const {
        if (index >= m_items.size())
            throw InvalidIndexException(index, static_cast<long>(m_items.size()) - 1);
        return m_items[index];
    }
    void add(T* item) { m_items.push_back(item); }
    void clear() { m_items.clear(); }

private:
    std::vector<T*> m_items;
};

class NodeReferenceSet : public ReferenceSetImpl<iNode> {};

// A property's value: a text or an array of texts.
class iValue {
public:
    enum Kind { KindText = 1, KindStringArray = 2 };
    virtual ~iValue() = default;
    virtual Kind getKind() const = 0;
    // Replaces what strings holds by the value's strings: one for a text, one per element of an
    // array.
    virtual void getStrings(Array<BaseString>& strings) const = 0;
    // A copy owned by the caller.
    virtual iValue* clone() const = 0;
};

class TY_EXPORT TextValue : public iValue {
public:
    explicit TextValue(const WideChar* text); // null is taken as empty
    const BaseString& getText() const { return m_text; }
    Kind getKind() const override;
    void getStrings(Array<BaseString>& strings) const override;
    iValue* clone() const override;

private:
    BaseString m_text;
};

class TY_EXPORT StringArrayValue : public iValue {
public:
    StringArrayValue();
    void add(const WideChar* text); // null is taken as empty
    size_t getSize() const { return m_strings.getSize(); }
    const BaseString& operator[](size_t index) const { return m_strings[index]; }
    Kind getKind() const override;
    void getStrings(Array<BaseString>& strings) const override;
    iValue* clone() const override;

private:
    Array<BaseString> m_strings;
};

class iProperty {
public:
    virtual const WideChar* getName() const = 0;
    virtual const iValue* getValue() const = 0; // never null

protected:
    ~iProperty() = default;
};

// A node of a property tree. Everything it hands out is borrowed from the tree.
class iNode {
public:
    virtual const WideChar* getName() const = 0;
    virtual size_t getChildCount() const = 0;
    virtual iNode* getChild(size_t index) const = 0; // InvalidIndexException past the end
    virtual size_t getPropertyCount() const = 0;
    virtual iProperty* getProperty(size_t index) const = 0; // InvalidIndexException past the end
    // Adds to found every node of this subtree (this node included) with that name, in
    // depth-first pre-order; returns how many were added.
    virtual size_t findNodes(const WideChar* name, NodeReferenceSet& found) = 0;

protected:
    ~iNode() = default;
};

// A reference-counted object. An object goes away with the release of its last reference.
class iObject {
public:
    static constexpr const char* Tag = "tessaly.iObject";
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // The object seen through the interface that tag names, or null. No reference is taken.
    virtual void* queryInterface(const char* tag) = 0;

protected:
    virtual ~iObject() = default;
};

// Holds one reference on a reference-counted object.
template <class T> class Ref {
public:
    Ref() = default;
    // Takes a reference of its own on object (which may be null).
    explicit Ref(T* object) : m_object(object) {
        if (m_object)
            m_object->AddRef();
    }
    // Takes over a reference the caller already holds.
    static Ref adopt(T* object) {
        Ref r;
        r.m_object = object;
        return r;
    }
    Ref(const Ref& other) : Ref(other.m_object) {}
    Ref(Ref&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    Ref& operator=(Ref other) noexcept {
        T* held = m_object;
        m_object = other.m_object;
        other.m_object = held;
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        T* held = m_object;
        m_object = nullptr;
        if (held)
            held->Release();
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

class iPropertyCollection : public iObject {
public:
    static constexpr const char* Tag = "tessaly.iPropertyCollection";
    enum SetMode {
        SetIfAbsent = 1, // an existing property keeps its value
        SetReplace = 2   // the property is created or its value replaced
    };
    // Sets the property at path from a text (null is taken as empty).
    virtual void setPropertyText(const WideChar* path, const WideChar* text, int mode) = 0;
    // Sets the property at path from a value; the collection keeps a copy.
    virtual void setPropertyValue(const WideChar* path, const iValue* value, int mode) = 0;
    // The value at path, or null. Borrowed.
    virtual const iValue* getPropertyValue(const WideChar* path) const = 0;
    // Every property's path, in tree order (a node's properties, then its children's).
    virtual void getPaths(Array<BaseString>& paths) const = 0;
    // The collection as a tree; the root has an empty name.
    virtual iNode* getRoot() const = 0;
};

class iComponentDB;

// An execution context: what a caller runs with, among it the property tree of the globals.
class iContext {
public:
    virtual ~iContext() = default;
    virtual iNode* getPropertyTree() = 0; // never null
};

// The component database: collections kept under names.
class iComponentDB {
public:
    virtual ~iComponentDB() = default;
    // Keeps collection (null allowed) under name, replacing what was kept there. The database
    // takes its own reference.
    virtual void storeCollection(const WideChar* name, iPropertyCollection* collection) = 0;
    // What is kept under name (borrowed), null when nothing or a null collection is.
    virtual iPropertyCollection* getCollection(const WideChar* name) const = 0;
    // True when something, possibly a null collection, was stored under name.
    virtual bool hasEntry(const WideChar* name) const = 0;
};

// A component database in memory.
class TY_EXPORT ComponentDB : public iComponentDB {
public:
    ComponentDB();
    ~ComponentDB() override;
    ComponentDB(const ComponentDB&) = delete;
    ComponentDB& operator=(const ComponentDB&) = delete;
    void storeCollection(const WideChar* name, iPropertyCollection* collection) override;
    iPropertyCollection* getCollection(const WideChar* name) const override;
    bool hasEntry(const WideChar* name) const override;

private:
    struct Store;
    Store* m_store;
};

// A context whose property tree is that of a globals collection.
class TY_EXPORT ExecutionContext : public iContext {
public:
    // Over globals (null gives an empty tree); the context holds a reference on it.
    explicit ExecutionContext(iPropertyCollection* globals = nullptr);
    // Over the application globals kept in database (an empty tree when there are none).
    explicit ExecutionContext(const iComponentDB& database);
    ~ExecutionContext() override;
    ExecutionContext(const ExecutionContext&) = delete;
    ExecutionContext& operator=(const ExecutionContext&) = delete;
    iNode* getPropertyTree() override;

private:
    Ref<iPropertyCollection> m_globals;
};

// A new object of a known class, with the one reference the caller is given. Throws for a
// class it does not know; never returns null.
TY_EXPORT Ref<iObject> newInstance(const char* className);

// A new, empty property collection of the built-in class.
TY_EXPORT Ref<iPropertyCollection> newPropertyCollection();

// The stored global properties: the folder of directory type 13, PATHSEP, ORV_AppGlobals, ".xml".
TY_EXPORT BaseString globalPropertiesPath();

// Writes collection as an XML document to path, replacing the file whole (its folder is created
// when missing). A null collection writes a document without properties. Throws on failure.
TY_EXPORT void writePropertyCollection(const iPropertyCollection* collection, const WideChar* path);
// Reads a document written by writePropertyCollection into a new collection. Throws when the
// file cannot be read or is not such a document.
TY_EXPORT Ref<iPropertyCollection> readPropertyCollection(const WideChar* path);

// The same at globalPropertiesPath().
TY_EXPORT void storeGlobalProperties(const iPropertyCollection* collection);
TY_EXPORT Ref<iPropertyCollection> loadGlobalProperties();

} // namespace tessaly
