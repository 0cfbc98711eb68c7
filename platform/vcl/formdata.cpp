/*
 * Reads the text form of a window layout into a tree of DfmObject nodes and builds live components
 * from that tree. ParseFormData runs a recursive-descent Parser over the whole text. LoadFormData
 * then names the root, assigns its properties and creates each nested object through a class
 * registry keyed by class name. That registry is a function-local map; the standard classes are
 * added to it on the first CreateComponentOf call. Syntax errors, unknown classes, unknown
 * properties and wrong value kinds are all thrown as Exception.
 */
#include "vcl/formdata.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "vcl/comctrls.h"
#include "vcl/controls.h"
#include "vcl/extctrls.h"
#include "vcl/grids.h"
#include "vcl/stdctrls.h"

namespace vcl {

// Only an Int value converts; the parsed long long is cast to int.
int DfmValue::AsInt() const {
    if (kind != Int) throw Exception("Form data: integer expected");
    return static_cast<int>(i);
}

// Only an Ident spelled true or false, in any letter case, converts; a quoted 'True' is a Str and
// throws.
bool DfmValue::AsBool() const {
    if (kind == Ident) {
        String l = s;
        std::transform(l.begin(), l.end(), l.begin(), ::tolower);
        if (l == "true") return true;
        if (l == "false") return false;
    }
    throw Exception("Form data: True or False expected");
}

const String& DfmValue::AsString() const {
    if (kind != Str && kind != Ident) throw Exception("Form data: string expected");
    return s;
}

// Exact, case-sensitive comparison against the members of a Set or the strings of a List.
bool DfmValue::Has(const String& member) const {
    return std::find(items.begin(), items.end(), member) != items.end();
}

namespace {

// Holds a view of the text and a position p_; each reading method skips leading spaces itself and
// leaves p_ just past what it consumed.
class Parser {
public:
    explicit Parser(std::string_view t) : t_(t) {}

    // Properties and nested objects may come in any order up to "end". "end" and "object" are
    // tested before a property, so neither word is ever read as a property name. Example: "object
    // F: TForm Caption = 'x' end" gives name F, class TForm and one property.
    DfmObject Object() {
        Expect("object");
        DfmObject o;
        o.name = Word();
        SkipSpace();
        if (Peek() != ':') Fail("':' expected");
        ++p_;
        o.className = Word();
        for (;;) {
            SkipSpace();
            if (AtWord("end")) {
                Word();
                return o;
            }
            if (AtWord("object")) {
                o.children.push_back(Object());
                continue;
            }
            o.props.push_back(Prop());
        }
    }

    // The whole text must be one object; anything but spaces after its end fails.
    void End() {
        SkipSpace();
        if (p_ < t_.size()) Fail("text after the last end");
    }

private:
    DfmProp Prop() {
        DfmProp pr;
        pr.name = Word();
        SkipSpace();
        if (Peek() != '=') Fail("'=' expected after " + pr.name);
        ++p_;
        pr.value = Value();
        return pr;
    }

    // The first non-space character picks the kind: quote or # gives a string, minus or digit an
    // integer, [ a set, { binary, ( a list, < a collection, and anything else an identifier read
    // by Word.
    DfmValue Value() {
        SkipSpace();
        DfmValue v;
        char c = Peek();
        if (c == '\'' || c == '#') {
            v.kind = DfmValue::Str;
            v.s = StringValue();
        } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            v.kind = DfmValue::Int;
            bool neg = c == '-';
            if (neg) ++p_;
            long long n = 0;
            if (!std::isdigit(static_cast<unsigned char>(Peek()))) Fail("digit expected");
            while (std::isdigit(static_cast<unsigned char>(Peek()))) n = n * 10 + (t_[p_++] - '0');
            v.i = neg ? -n : n;
        } else if (c == '[') {
            v.kind = DfmValue::Set;
            ++p_;
            for (;;) {
                SkipSpace();
                if (Peek() == ']') {
                    ++p_;
                    break;
                }
                v.items.push_back(Word());
                SkipSpace();
                // The comma between members is optional, so "[a b]" and "[a, b]" both give two
                // members.
                if (Peek() == ',') ++p_;
            }
        } else if (c == '{') {
            v.kind = DfmValue::Binary;
            ++p_;
            int hi = -1;
            for (;;) {
                if (p_ >= t_.size()) Fail("'}' expected");
                char h = t_[p_++];
                if (h == '}') break;
                if (std::isspace(static_cast<unsigned char>(h))) continue;
                // Hex digits pair up high then low, and spaces may fall anywhere between them:
                // "{0A F F}" gives the bytes 10 and 255.
                int d = std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                        : (h >= 'A' && h <= 'F')                    ? h - 'A' + 10
                        : (h >= 'a' && h <= 'f')                    ? h - 'a' + 10
                                                                    : -1;
                if (d < 0) Fail("hex digit expected");
                if (hi < 0) {
                    hi = d;
                } else {
                    v.bytes.push_back(static_cast<std::uint8_t>(hi * 16 + d));
                    hi = -1;
                }
            }
            if (hi >= 0) Fail("odd number of hex digits");
        } else if (c == '(') {
            v.kind = DfmValue::List;
            ++p_;
            for (;;) {
                SkipSpace();
                if (Peek() == ')') {
                    ++p_;
                    break;
                }
                // Each list item goes through StringValue, so items are strings only.
                v.items.push_back(StringValue());
            }
        } else if (c == '<') {
            v.kind = DfmValue::Collection;
            ++p_;
            for (;;) {
                SkipSpace();
                if (Peek() == '>') {
                    ++p_;
                    break;
                }
                // Each collection item is "item", properties, then "end": "<item Width = 5 end>"
                // gives one entry holding one property.
                Expect("item");
                std::vector<DfmProp> entry;
                for (;;) {
                    SkipSpace();
                    if (AtWord("end")) {
                        Word();
                        break;
                    }
                    entry.push_back(Prop());
                }
                v.entries.push_back(std::move(entry));
            }
        } else {
            v.kind = DfmValue::Ident;
            v.s = Word();
        }
        return v;
    }

    // 'text' pieces and #nn characters written together, or joined by '+' across line ends.
    String StringValue() {
        String s;
        SkipSpace();
        size_t start = p_;
        bool any = false;
        for (;;) {
            char c = Peek();
            if (c == '\'') {
                ++p_;
                for (;;) {
                    if (p_ >= t_.size()) {
                        // The position goes back to the opening quote, so the error reports the
                        // line where the string began.
                        p_ = start;
                        Fail("unterminated string");
                    }
                    char d = t_[p_++];
                    if (d == '\'') {
                        // A doubled quote inside a string is one quote: 'it''s' reads as it's.
                        if (Peek() == '\'') {
                            s += '\'';
                            ++p_;
                            continue;
                        }
                        break;
                    }
                    s += d;
                }
            } else if (c == '#') {
                ++p_;
                int n = 0;
                if (!std::isdigit(static_cast<unsigned char>(Peek()))) Fail("character code expected");
                while (std::isdigit(static_cast<unsigned char>(Peek()))) n = n * 10 + (t_[p_++] - '0');
                // Codes join the text with no separator: 'a'#13#10'b' gives four characters.
                if (n > 255) Fail("character code above 255");
                s += static_cast<char>(n);
            } else {
                // Reached with nothing read when the value starts with neither a quote nor #.
                if (!any) Fail("string expected");
                // A '+' joins the next piece, even across line breaks. Without a '+', p_ returns
                // to just after the last piece so the caller sees the spaces unread.
                size_t save = p_;
                SkipSpace();
                if (Peek() == '+') {
                    ++p_;
                    SkipSpace();
                    continue;
                }
                p_ = save;
                return s;
            }
            any = true;
        }
    }

    String Word() {
        SkipSpace();
        size_t start = p_;
        // Dots are word characters, so a dotted name such as Font.Style reads as one word.
        while (p_ < t_.size() &&
               (std::isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '_' || t_[p_] == '.'))
            ++p_;
        if (start == p_) Fail("name expected");
        return String(t_.substr(start, p_ - start));
    }

    bool AtWord(std::string_view w) {
        SkipSpace();
        if (t_.substr(p_, w.size()) != w) return false;
        size_t e = p_ + w.size();
        // The word must not run on into a letter, digit or underscore, so "endX" is not "end".
        return e >= t_.size() || !(std::isalnum(static_cast<unsigned char>(t_[e])) || t_[e] == '_');
    }

    void Expect(std::string_view w) {
        if (!AtWord(w)) Fail(String(w) + " expected");
        p_ += w.size();
    }

    void SkipSpace() {
        while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_]))) ++p_;
    }

    char Peek() const { return p_ < t_.size() ? t_[p_] : '\0'; }

    [[noreturn]] void Fail(const String& what) const {
        // Line = 1 + the newlines before the current position, with the position clamped to the
        // text length.
        int line = 1 + static_cast<int>(std::count(
                           t_.begin(), t_.begin() + static_cast<long>(std::min(p_, t_.size())), '\n'));
        throw Exception(Format("Form data line %d: %s", line, what.c_str()));
    }

    std::string_view t_;
    size_t p_ = 0;
};

std::map<String, ComponentFactory>& Registry() {
    // Built on its first call, so the map exists whenever a registration first reaches it.
    static std::map<String, ComponentFactory> r;
    return r;
}

template <class T>
void Reg(const char* name) {
    RegisterComponentClass(name, [](TComponent* owner) { return new T(owner); });
}

void RegisterStandardClasses() {
    // The flag is set before the registrations, and later calls return at once.
    static bool done = false;
    if (done) return;
    done = true;
    Reg<TPanel>("TPanel");
    Reg<TButton>("TButton");
    Reg<TLabel>("TLabel");
    Reg<TImage>("TImage");
    Reg<TMemo>("TMemo");
    Reg<TProgressBar>("TProgressBar");
    Reg<TStatusBar>("TStatusBar");
    Reg<TStringGrid>("TStringGrid");
    Reg<TComboBox>("TComboBox");
    Reg<TTimer>("TTimer");
    Reg<TVistaAltFix>("TVistaAltFix");
    Reg<TXPManifest>("TXPManifest");
}

void Assign(TComponent* c, const DfmObject& obj, const TEventRoot& events) {
    // Properties are applied in file order. SetProperty returns false for a name the component
    // does not handle, and that becomes an exception naming the class and the property.
    for (const DfmProp& p : obj.props)
        if (!c->SetProperty(p.name, p.value, events))
            throw Exception("Form data: " + obj.className + " has no property " + p.name);
}

void LoadChildren(TComponent* root, TComponent* parent, const DfmObject& obj, const TEventRoot& events) {
    for (const DfmObject& child : obj.children) {
        // Every component is owned by root, not by its enclosing object. A control is parented
        // only when the enclosing component is a window control; anything else is only owned.
        TComponent* c = CreateComponentOf(child.className, root);
        c->SetName(child.name);
        if (auto* ctl = dynamic_cast<TControl*>(c))
            if (auto* p = dynamic_cast<TWinControl*>(parent)) ctl->SetParent(p);
        // Properties are set after the parent, and Loaded runs only after the component's own
        // subtree is built.
        Assign(c, child, events);
        LoadChildren(root, c, child, events);
        c->Loaded();
    }
}

}  // namespace

DfmObject ParseFormData(std::string_view text) {
    Parser p(text);
    // Object reads the top-level object and End rejects anything after it.
    DfmObject o = p.Object();
    p.End();
    return o;
}

void RegisterComponentClass(const String& className, ComponentFactory factory) {
    // A later registration for the same class name replaces the earlier factory.
    Registry()[className] = std::move(factory);
}

TComponent* CreateComponentOf(const String& className, TComponent* owner) {
    // The standard classes are registered before the lookup; an unknown name throws.
    RegisterStandardClasses();
    auto it = Registry().find(className);
    if (it == Registry().end()) throw Exception("Form data: class " + className + " not found");
    return it->second(owner);
}

std::string_view FindFormData(const String& formClassName) {
    String key = formClassName;
    // Resource names are the upper-cased class name: "TMainForm" looks up "TMAINFORM".
    std::transform(key.begin(), key.end(), key.begin(), ::toupper);
    std::size_t size = 0;
    const unsigned char* data = krb_find_resource(key.c_str(), &size);
    // No resource gives an empty view.
    if (data == nullptr) return {};
    return {reinterpret_cast<const char*>(data), size};
}

void LoadFormData(TComponent* root, const DfmObject& obj, const TEventRoot& events) {
    // The root's own properties are assigned before its children are built, and its Loaded runs
    // last, after the whole tree.
    root->SetName(obj.name);
    Assign(root, obj, events);
    LoadChildren(root, root, obj, events);
    root->Loaded();
}

}  // namespace vcl
