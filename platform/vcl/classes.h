// Object model of the VCL stand-in: TObject, TPersistent, TComponent with ownership, events,
// and TStringList.
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "vcl/sysutils.h"

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// Assign copies Source into this object through Source's AssignTo hook; a class that knows
// how to copy itself into another overrides AssignTo. Without one: EConvertError
// "Cannot assign a <Source class> to a <this class>".
class TPersistent : public TObject {
public:
    void Assign(TPersistent* Source);

protected:
    virtual void AssignTo(TPersistent* Dest);
    [[noreturn]] void AssignError(const TPersistent* Source) const;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TShiftState = int;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
// Key: the virtual-key code; a handler that sets it to 0 takes the key.
using TKeyEvent = std::function<void(TObject* Sender, std::uint16_t& Key, TShiftState Shift)>;

namespace vcl {
struct DfmValue;
}

// The root a form reader resolves event names against: the form whose form data is being read.
class TEventRoot {
public:
    virtual ~TEventRoot() = default;
    virtual TNotifyEvent FindNotifyEvent(const String& name) const = 0;
    virtual TMouseMoveEvent FindMouseMoveEvent(const String& name) const = 0;
    virtual TKeyEvent FindKeyEvent(const String& name) const {
        throw Exception("Form data: no key handler " + name);
    }
};

// A component is owned by at most one owner, which frees it with itself.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    const String& Name() const { return name_; }
    virtual void SetName(const String& name) { name_ = name; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int i) const { return components_.at(static_cast<size_t>(i)); }
    TComponent* FindComponent(const String& name) const;

    // Form reader: assigns one property; false when the class has no such property.
    virtual bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root);
    // Called by the form reader once every property of the component has been read.
    virtual void Loaded() {}
    // Frees every owned component now, newest first.
    void DestroyComponents();

private:
    void InsertComponent(TComponent* c);
    void RemoveComponent(TComponent* c);

    TComponent* owner_ = nullptr;
    String name_;
    std::vector<TComponent*> components_;
};

// Frees an object and clears the reference, as the run-time library's FreeAndNil.
template <class T>
void FreeAndNil(T*& obj) {
    T* tmp = obj;
    obj = nullptr;
    delete tmp;
}

class TStrings : public TPersistent {
public:
    virtual int Count() const = 0;
    // A reference that stays valid until the list next changes.
    virtual const String& Get(int index) const = 0;
    virtual void Put(int index, const String& s) = 0;
    virtual int Add(const String& s) = 0;
    virtual void Clear() = 0;
    virtual void Delete(int index) = 0;
    virtual void Insert(int index, const String& s) = 0;

    String operator[](int index) const { return Get(index); }
    // Adds the lines inside one update.
    void AddStrings(const TStrings& other);
    void Assign(const TStrings& other);
    // The lines joined with CR LF after each, as the VCL's Text.
    String Text() const;
    // Changes between BeginUpdate and the matching EndUpdate may reach a control's display
    // together, at the end; the lines themselves change at once.
    void BeginUpdate();
    void EndUpdate();

protected:
    bool Updating() const { return updateCount_ > 0; }
    // Called when the first BeginUpdate begins an update and the last EndUpdate ends it.
    virtual void SetUpdateState(bool) {}
    // Raises EStringListError unless 0 <= index < limit.
    static void Check(int index, int limit);

private:
    int updateCount_ = 0;
};

class TStringList : public TStrings {
public:
    int Count() const override { return static_cast<int>(items_.size()); }
    const String& Get(int index) const override;
    void Put(int index, const String& s) override;
    int Add(const String& s) override;
    void Clear() override { items_.clear(); }
    void Delete(int index) override;
    void Insert(int index, const String& s) override;
    // Ascending, without regard to letter case, in the order the user's locale gives text:
    // blanks and punctuation before digits, digits before letters.
    void Sort();

private:
    std::vector<String> items_;
};

// Raised by list accesses out of range.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};
