/*
 * Gives objects three mechanisms: copying between objects, component ownership, and string lists.
 * Assign works by double dispatch through the source's AssignTo, and falls back to AssignError
 * when the source cannot copy itself. A component registers with its owner in its constructor and
 * removes itself in its destructor. An owner frees the components it still holds when it is
 * destroyed. TStrings builds AddStrings, Assign, Text and nested update bracketing on pure virtual
 * accessors, and TStringList implements those accessors over a vector with bounds checks and a
 * case-folding stable sort.
 */
#include "vcl/classes.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

namespace {
// Gives the demangled dynamic class name for error messages, or "nil" for a null pointer. If
// demangling fails, status is nonzero and the raw mangled name is used; std::free accepts the null
// that a failed demangle leaves.
String ClassName(const TPersistent* obj) {
    if (obj == nullptr) return "nil";
    const char* mangled = typeid(*obj).name();
    int status = 0;
    char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    String s = status == 0 && name != nullptr ? String(name) : String(mangled);
    std::free(name);
    return s;
}
}  // namespace

// A null Source has no AssignTo to dispatch to, so this object raises the error itself and names
// the source "nil".
void TPersistent::Assign(TPersistent* Source) {
    if (Source != nullptr)
        Source->AssignTo(this);
    else
        AssignError(nullptr);
}

// This is reached when Source's class has no override, so Dest raises and the message names
// Source's class first and Dest's class second.
void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* Source) const {
    throw EConvertError("Cannot assign a " + ClassName(Source) + " to a " + ClassName(this));
}

// Registration runs in the base constructor, so at that moment the owner holds only a partly built
// object.
TComponent::TComponent(TComponent* AOwner) {
    if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    // Children first, newest first, so a child may still reach older siblings while it goes.
    DestroyComponents();
    // Once the children are gone, the component unlinks itself so the owner's list keeps no
    // pointer to freed memory.
    if (owner_ != nullptr) owner_->RemoveComponent(this);
}

// Searches only the direct children, in insertion order, and returns the first match. Names are
// compared exactly, so letter case matters.
TComponent* TComponent::FindComponent(const String& name) const {
    for (TComponent* c : components_)
        if (c->name_ == name) return c;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* c) {
    c->owner_ = this;
    components_.push_back(c);
}

void TComponent::RemoveComponent(TComponent* c) {
    // Removes every occurrence of c, then clears its owner link.
    components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end());
    c->owner_ = nullptr;
}

// If Add throws, EndUpdate runs before the rethrow so that updateCount_ stays balanced.
void TStrings::AddStrings(const TStrings& other) {
    BeginUpdate();
    try {
        for (int i = 0; i < other.Count(); ++i) Add(other.Get(i));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrings::BeginUpdate() {
    // Only the step from 0 to 1 calls SetUpdateState; nested calls just count.
    if (updateCount_++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
    // An unmatched EndUpdate at a count of 0 does nothing, so the count cannot go below zero.
    if (updateCount_ > 0 && --updateCount_ == 0) SetUpdateState(false);
}

void TStrings::Assign(const TStrings& other) {
    Clear();
    AddStrings(other);
}

// Every line gets CR LF, the last one included. For example, {"a","b"} gives "a\r\nb\r\n", and an
// empty list gives "".
String TStrings::Text() const {
    String s;
    for (int i = 0; i < Count(); ++i) s += Get(i) + "\r\n";
    return s;
}

void TStrings::Check(int index, int limit) {
    // The limit is exclusive. Insert passes Count()+1 so that an index equal to Count appends.
    if (index < 0 || index >= limit) throw EStringListError(Format("List index out of bounds (%d)", index));
}

const String& TStringList::Get(int index) const {
    Check(index, Count());
    return items_[static_cast<size_t>(index)];
}

void TStringList::Put(int index, const String& s) {
    Check(index, Count());
    items_[static_cast<size_t>(index)] = s;
}

// Always appends, and returns the index of the new last line.
int TStringList::Add(const String& s) {
    items_.push_back(s);
    return Count() - 1;
}

void TStringList::Delete(int index) {
    Check(index, Count());
    items_.erase(items_.begin() + index);
}

void TStringList::Insert(int index, const String& s) {
    Check(index, Count() + 1);
    items_.insert(items_.begin() + index, s);
}

namespace {
// Weights in the spirit of the Windows word sort: symbols, digits, letters (case folded), then
// the bytes above ASCII.
int SortWeight(unsigned char c) {
    // Digits map to 0x130-0x139 and letters to 0x241-0x25A, with lower case folded to upper. Bytes
    // from 0x80 map to 0x380 and up, and all other bytes keep their value below 0x80, so they sort
    // first. For example, 'a' gives 0x200+'A', the same as 'A'.
    if (c >= '0' && c <= '9') return 0x100 + c;
    if (c >= 'a' && c <= 'z') return 0x200 + (c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return 0x200 + c;
    if (c >= 0x80) return 0x300 + c;
    return c;
}

// Compares weights byte by byte. When one string is a prefix of the other, the shorter sorts
// first, so "ab" comes before "abc".
bool TextLess(const String& a, const String& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = SortWeight(static_cast<unsigned char>(a[i])),
            y = SortWeight(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}
}  // namespace

// Stable, so lines that differ only in letter case keep their previous order.
void TStringList::Sort() { std::stable_sort(items_.begin(), items_.end(), TextLess); }

// Non-visual components keep a design position in form data; it means nothing at run time.
bool TComponent::SetProperty(const String& name, const vcl::DfmValue&, const TEventRoot&) {
    // Takes Left and Top and drops their values. Any other name returns false, which tells the
    // reader the property is unknown.
    return name == "Left" || name == "Top";
}

// Each child is popped and its owner_ cleared before delete, so its destructor does not call
// RemoveComponent on this list during the loop.
void TComponent::DestroyComponents() {
    while (!components_.empty()) {
        TComponent* c = components_.back();
        components_.pop_back();
        c->owner_ = nullptr;
        delete c;
    }
}
