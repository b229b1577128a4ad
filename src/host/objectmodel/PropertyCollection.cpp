// Property values, the property tree, the collection class, the component database and the
// execution context.
#include "host/objectmodel/ClassFactory.h"
#include "host/objectmodel/PropertyTree.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace tessaly {

// --- values ----------------------------------------------------------------------------------

TextValue::TextValue(const WideChar* text) : m_text(text ? text : TY_WIDE("")) {}

iValue::Kind TextValue::getKind() const {
    return KindText;
}

void TextValue::getStrings(Array<BaseString>& strings) const {
    // What the caller's array held is dropped, so a text value always yields exactly one string,
    // even when the text is empty.
    strings.clear();
    strings.add(m_text);
}

iValue* TextValue::clone() const {
    // The new object belongs to the caller. setPropertyValue puts it straight into a unique_ptr.
    return new TextValue(m_text.text());
}

StringArrayValue::StringArrayValue() = default;

void StringArrayValue::add(const WideChar* text) {
    // A null text becomes an empty entry rather than being skipped, so the number of entries
    // equals the number of add calls.
    m_strings.add(BaseString(text ? text : TY_WIDE("")));
}

iValue::Kind StringArrayValue::getKind() const {
    return KindStringArray;
}

void StringArrayValue::getStrings(Array<BaseString>& strings) const {
    // The copy is complete before strings is touched, so a copy that throws leaves the caller's
    // array as it was.
    Array<BaseString> copy(m_strings);
    strings = std::move(copy);
}

iValue* StringArrayValue::clone() const {
    return new StringArrayValue(*this);
}

namespace objectmodel {

namespace {
const WideChar* const InvalidPath = TY_WIDE("Invalid property path \"%ls\"");
const WideChar* const InvalidMode = TY_WIDE("Invalid property set mode %d");
} // namespace

// --- the tree --------------------------------------------------------------------------------

NodeImpl::~NodeImpl() {
    // Taken apart without recursion, so a deep tree cannot exhaust the stack.
    std::vector<std::unique_ptr<NodeImpl>> pending = std::move(m_children);
    // Each node hands its children to pending before it is destroyed, so its own destructor finds
    // none and returns at once. For a chain a, b, c under this node, pending holds one node at a
    // time: a, then b, then c.
    while (!pending.empty()) {
        std::unique_ptr<NodeImpl> node = std::move(pending.back());
        pending.pop_back();
        for (std::unique_ptr<NodeImpl>& child : node->m_children)
            pending.push_back(std::move(child));
        node->m_children.clear();
    }
}

iNode* NodeImpl::getChild(size_t index) const {
    // The exception carries the highest valid index. The size is made signed before 1 is taken
    // off, so an empty node reports -1 instead of a huge wrapped number.
    if (index >= m_children.size())
        throw InvalidIndexException(index, static_cast<long>(m_children.size()) - 1);
    return m_children[index].get();
}

iProperty* NodeImpl::getProperty(size_t index) const {
    if (index >= m_properties.size())
        throw InvalidIndexException(index, static_cast<long>(m_properties.size()) - 1);
    return m_properties[index].get();
}

// Searches this node and everything below it, parents before their children and siblings in order.
// The result counts the matches of this call alone, whatever found held before. A null name is
// looked for as the empty name, which is the name of a collection's root.
size_t NodeImpl::findNodes(const WideChar* name, NodeReferenceSet& found) {
    BaseString wanted(name ? name : TY_WIDE(""));
    size_t added = 0;
    std::vector<NodeImpl*> stack{this};
    while (!stack.empty()) {
        NodeImpl* node = stack.back();
        stack.pop_back();
        if (node->m_name.str() == wanted.str()) {
            found.add(node);
            ++added;
        }
        // Pushed last to first, because the stack gives back the newest entry first and the first
        // child has to be visited next.
        for (auto it = node->m_children.rbegin(); it != node->m_children.rend(); ++it)
            stack.push_back(it->get());
    }
    return added;
}

NodeImpl* NodeImpl::child(const BaseString& name, bool create) {
    for (std::unique_ptr<NodeImpl>& c : m_children)
        if (c->m_name.str() == name.str())
            return c.get();
    if (!create)
        return nullptr;
    // The vector holds pointers, so it may move its elements as it grows while the nodes stay
    // where they are. Node pointers handed out earlier therefore remain valid.
    m_children.push_back(std::unique_ptr<NodeImpl>(new NodeImpl(name)));
    return m_children.back().get();
}

PropertyImpl* NodeImpl::property(const BaseString& name) const {
    for (const std::unique_ptr<PropertyImpl>& p : m_properties)
        if (BaseString(p->getName()).str() == name.str())
            return p.get();
    return nullptr;
}

// Takes ownership of value in every case. When the property exists and the mode is SetIfAbsent,
// value is destroyed on return and the old one stays. A replacement keeps the property's place in
// the order.
void NodeImpl::setProperty(const BaseString& name, std::unique_ptr<iValue> value, int mode) {
    if (mode != iPropertyCollection::SetIfAbsent && mode != iPropertyCollection::SetReplace)
        throw Exception(InvalidMode, mode);
    PropertyImpl* existing = property(name);
    if (existing) {
        if (mode == iPropertyCollection::SetReplace)
            existing->setValue(std::move(value));
        return;
    }
    m_properties.push_back(std::unique_ptr<PropertyImpl>(new PropertyImpl(name, std::move(value))));
}

// "/a/b/c" gives a, b and c. "/" and "/a/" both fail, since nothing follows the last slash. On
// failure names may already hold the leading parts ("/a/" leaves a), so callers must not use it
// then.
bool splitPath(const WideChar* path, std::vector<BaseString>& names) {
    names.clear();
    if (!path || path[0] != '/')
        return false;
    const WideChar* start = path + 1;
    for (;;) {
        const WideChar* end = start;
        while (*end && *end != '/')
            ++end;
        if (end == start)
            return false;
        names.push_back(BaseString(start, static_cast<size_t>(end - start)));
        if (!*end)
            return true;
        start = end + 1;
    }
}

namespace {

// --- the collection --------------------------------------------------------------------------

class PropertyCollectionImpl final : public iPropertyCollection {
public:
    PropertyCollectionImpl() : m_root(BaseString(TY_WIDE(""))) {}

    void AddRef() override { m_references.fetch_add(1, std::memory_order_relaxed); }
    void Release() override {
        // fetch_sub returns the count before the subtraction, so 1 means that this was the last
        // reference. The acquire-release order makes the writes of other threads, done before they
        // released, visible to the destructor.
        if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    void* queryInterface(const char* tag) override {
        if (!tag)
            return nullptr;
        // The result travels as void*, so the pointer is first cast to the very interface asked
        // for; the caller can only cast it back to that type. No reference is added here.
        if (std::strcmp(tag, iPropertyCollection::Tag) == 0)
            return static_cast<iPropertyCollection*>(this);
        if (std::strcmp(tag, iObject::Tag) == 0)
            return static_cast<iObject*>(this);
        return nullptr;
    }

    void setPropertyText(const WideChar* path, const WideChar* text, int mode) override {
        TextValue value(text);
        setPropertyValue(path, &value, mode);
    }

    // The last name is the property and those before it are nodes, made where missing: "/a/b/c"
    // sets property c in node b of node a. The value is cloned, so the caller keeps its own.
    void setPropertyValue(const WideChar* path, const iValue* value, int mode) override {
        std::vector<BaseString> names;
        if (!splitPath(path, names))
            throw Exception(InvalidPath, path ? path : TY_WIDE("(null)"));
        if (!value)
            throw Exception(TY_WIDE("No value for property \"%ls\""), path);
        // setProperty checks the mode too, but only after the nodes on the path would have been
        // made. Checking here, and cloning before the walk, leaves the tree unchanged when a call
        // is refused.
        if (mode != SetIfAbsent && mode != SetReplace)
            throw Exception(InvalidMode, mode);
        std::unique_ptr<iValue> copy(value->clone());
        NodeImpl* node = &m_root;
        for (size_t i = 0; i + 1 < names.size(); ++i)
            node = node->child(names[i], true);
        node->setProperty(names.back(), std::move(copy), mode);
    }

    // A bad path and an absent property both give null. The value still belongs to the property,
    // so the pointer is good only until that property is replaced or the collection is destroyed.
    const iValue* getPropertyValue(const WideChar* path) const override {
        std::vector<BaseString> names;
        if (!splitPath(path, names))
            return nullptr;
        // The cast is needed because child is not const; with create false it changes nothing.
        NodeImpl* node = const_cast<NodeImpl*>(&m_root);
        for (size_t i = 0; node && i + 1 < names.size(); ++i)
            node = node->child(names[i], false);
        PropertyImpl* property = node ? node->property(names.back()) : nullptr;
        return property ? property->getValue() : nullptr;
    }

    // Lists a node's properties before those of its children. With property x in node a and
    // property y in its child b, the result is "/a/x", "/a/b/y", the form that setPropertyText
    // accepts. A node without properties adds no path of its own.
    void getPaths(Array<BaseString>& paths) const override {
        paths.clear();
        struct Item {
            const iNode* node;
            BaseString prefix;
        };
        std::vector<Item> stack{{&m_root, BaseString(TY_WIDE(""))}};
        while (!stack.empty()) {
            Item item = std::move(stack.back());
            stack.pop_back();
            for (size_t i = 0; i < item.node->getPropertyCount(); ++i)
                paths.add(item.prefix + TY_WIDE("/") + item.node->getProperty(i)->getName());
            // The test sees i before it is decremented, so the loop ends cleanly at 0 although
            // size_t cannot go negative.
            for (size_t i = item.node->getChildCount(); i-- > 0;) {
                const iNode* child = item.node->getChild(i);
                stack.push_back({child, item.prefix + TY_WIDE("/") + child->getName()});
            }
        }
    }

    iNode* getRoot() const override { return const_cast<NodeImpl*>(&m_root); }

private:
    // Private, so that outside code can neither delete a collection nor put one on the stack;
    // Release is what ends its life.
    ~PropertyCollectionImpl() override = default;

    // Starts at 0: a new collection has no owner until the first AddRef, which is why the creating
    // functions wrap it in a Ref at once.
    std::atomic<long> m_references{0};
    NodeImpl m_root;
};

} // namespace
} // namespace objectmodel

// --- creation --------------------------------------------------------------------------------

namespace objectmodel {
namespace {
std::mutex s_factoryLock;
ClassFactory s_collectionFactory = nullptr; // null: the built-in collection
} // namespace

ClassFactory setClassFactory(const char* className, ClassFactory factory) {
    if (!className || std::strcmp(className, PropertyCollectionClass) != 0)
        throw Exception(TY_WIDE("Unknown class %s"), className ? className : "(null)");
    std::lock_guard<std::mutex> hold(s_factoryLock);
    ClassFactory previous = s_collectionFactory;
    // Callers that stand in a factory for a while keep the returned one and pass it back later, so
    // nested replacements unwind in order.
    s_collectionFactory = factory;
    return previous;
}
} // namespace objectmodel

Ref<iObject> newInstance(const char* className) {
    if (className && std::strcmp(className, PropertyCollectionClass) == 0) {
        // The pointer is copied under the lock and called after the lock is gone. std::mutex is
        // not recursive, so a factory that itself called newInstance or setClassFactory would
        // otherwise deadlock.
        objectmodel::ClassFactory factory;
        {
            std::lock_guard<std::mutex> hold(objectmodel::s_factoryLock);
            factory = objectmodel::s_collectionFactory;
        }
        if (!factory)
            return Ref<iObject>(new objectmodel::PropertyCollectionImpl());
        Ref<iObject> object = factory();
        if (!object)
            throw Exception(TY_WIDE("The factory of class %s made no object"), className);
        return object;
    }
    throw Exception(TY_WIDE("Unknown class %s"), className);
}

// Ignores any factory set through setClassFactory. readPropertyCollection depends on this, because
// it casts the root to NodeImpl.
Ref<iPropertyCollection> newPropertyCollection() {
    return Ref<iPropertyCollection>(new objectmodel::PropertyCollectionImpl());
}

// --- the component database ------------------------------------------------------------------

struct ComponentDB::Store {
    struct Entry {
        BaseString name;
        Ref<iPropertyCollection> collection;
    };
    mutable std::mutex lock;
    std::vector<Entry> entries;

    // Call with lock held and a name that is not null. The entry returned lives inside the vector,
    // so a later push_back may move it; use it before the lock is released.
    const Entry* find(const WideChar* name) const {
        for (const Entry& e : entries)
            if (e.name == name)
                return &e;
        return nullptr;
    }
};

ComponentDB::ComponentDB() : m_store(new Store()) {}

ComponentDB::~ComponentDB() {
    delete m_store;
}

// Storing under a known name replaces the collection. A null collection is kept as well: the entry
// then exists for hasEntry, while getCollection gives null.
void ComponentDB::storeCollection(const WideChar* name, iPropertyCollection* collection) {
    if (!name)
        throw Exception(TY_WIDE("A component needs a name"));
    Ref<iPropertyCollection> held(collection);
    {
        std::lock_guard<std::mutex> hold(m_store->lock);
        Store::Entry* entry = const_cast<Store::Entry*>(m_store->find(name));
        if (!entry) {
            m_store->entries.push_back(Store::Entry{BaseString(name), Ref<iPropertyCollection>()});
            entry = &m_store->entries.back();
        }
        // Dropping the old collection may run its destructor, and code called from there could
        // come back to this database and wait for the same lock.
        std::swap(entry->collection, held);
    }
    // held now has what was kept before; it is released outside the lock.
}

// Returns a borrowed pointer with no reference added. A caller that keeps it beyond the next
// storeCollection for that name needs a reference of its own, as ExecutionContext takes.
iPropertyCollection* ComponentDB::getCollection(const WideChar* name) const {
    std::lock_guard<std::mutex> hold(m_store->lock);
    const Store::Entry* entry = name ? m_store->find(name) : nullptr;
    return entry ? entry->collection.get() : nullptr;
}

bool ComponentDB::hasEntry(const WideChar* name) const {
    std::lock_guard<std::mutex> hold(m_store->lock);
    return name && m_store->find(name) != nullptr;
}

// --- the execution context -------------------------------------------------------------------

ExecutionContext::ExecutionContext(iPropertyCollection* globals)
    : m_globals(globals ? Ref<iPropertyCollection>(globals) : newPropertyCollection()) {}

// When the database has no globals, getCollection gives null and the other constructor makes a
// new, empty collection.
ExecutionContext::ExecutionContext(const iComponentDB& database)
    : ExecutionContext(database.getCollection(ORV_AppGlobals)) {}

ExecutionContext::~ExecutionContext() = default;

// The tree belongs to m_globals, so the node must not outlive the collection. It is the live tree,
// not a copy: changes show to everyone who shares the collection.
iNode* ExecutionContext::getPropertyTree() {
    return m_globals->getRoot();
}

} // namespace tessaly
