// Form data: the text form of a window layout (object Name: TClass, Property = value, nested
// objects, end), its reader, and the class registry the reader creates components from.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "vcl/classes.h"

namespace vcl {

struct DfmProp;

struct DfmValue {
    enum Kind { Int, Str, Ident, Set, Binary, List, Collection } kind = Int;
    long long i = 0;
    String s;                                   // Str, Ident
    std::vector<String> items;                  // Set, List (of strings)
    std::vector<std::uint8_t> bytes;            // Binary
    std::vector<std::vector<DfmProp>> entries;  // Collection: the properties of each item

    int AsInt() const;
    bool AsBool() const;
    const String& AsString() const;  // Str or Ident
    bool Has(const String& setMember) const;
};

struct DfmProp {
    String name;
    DfmValue value;
};

struct DfmObject {
    String name;
    String className;
    std::vector<DfmProp> props;
    std::vector<DfmObject> children;
};

// Raises Exception with the line number on a syntax error.
DfmObject ParseFormData(std::string_view text);

using ComponentFactory = std::function<TComponent*(TComponent* owner)>;
void RegisterComponentClass(const String& className, ComponentFactory factory);
TComponent* CreateComponentOf(const String& className, TComponent* owner);

// The form data of a form class, built into the program; empty when there is none.
std::string_view FindFormData(const String& formClassName);

// Builds root's components from obj (the root's own properties go to root).
void LoadFormData(TComponent* root, const DfmObject& obj, const TEventRoot& events);

}  // namespace vcl

// Looks up a file embedded at build time by its resource name (see resources/).
extern "C" const unsigned char* krb_find_resource(const char* name, std::size_t* size);
