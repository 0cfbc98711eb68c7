// Forms and the application object of the VCL stand-in.
#pragma once
#include <map>

#include "vcl/controls.h"

enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };
enum TFormStyle { fsNormal, fsStayOnTop };
enum TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
enum TPosition { poDesigned, poScreenCenter, poDesktopCenter, poMainFormCenter };

struct TCreateParams {
    LONG Style = 0;
    LONG ExStyle = 0;
};

class TForm : public TWinControl, public TEventRoot {
public:
    // className names the form data the form is built from ("TfrmMain" reads TFRMMAIN).
    TForm(TComponent* AOwner, const char* className);
    ~TForm() override;

    // Builds the form from its form data, runs CreateParams and OnCreate. Application->CreateForm
    // calls it after assigning the instance variable.
    void InitializeForm();

    void SetCaption(const String& s) override;
    void SetVisible(bool v) override;
    void SetEnabled(bool v) override;
    void SetBounds(int left, int top, int width, int height) override;
    void SetClientSize(int width, int height);
    int ClientWidth() const { return clientWidth_; }
    int ClientHeight() const { return clientHeight_; }
    void Close();
    // Runs the form modally until ModalResult is set or the form is closed; Cancel when closed.
    int ShowModal();
    int ModalResult = mrNone;
    void SetModalResult(int r);
    TFormStyle FormStyle() const { return formStyle_; }
    TBorderStyle BorderStyle() const { return borderStyle_; }
    bool HasSystemMenu() const { return systemMenu_; }
    // A dialog's border carries no minimise button, whatever its border icons say.
    bool HasMinimizeButton() const { return minimizeIcon_ && borderStyle_ != bsDialog; }
    bool Active() const;
    bool Minimized() const;
    void ShowCommand(int cmd) override;
    // The window system moved or resized the window: Left and Top follow it.
    void WindowMoved(int left, int top, int width, int height) { StoreBounds(left, top, width, height); }

    TNotifyEvent OnCreate;
    // Key presses: with KeyPreview the form sees every key of its controls before the focused
    // control does; without, only those that reach the form itself.
    bool KeyPreview = false;
    TKeyEvent OnKeyDown;
    // The window system's key press for a widget of this form; true when a handler took the key.
    bool PreviewKey(QWidget* target, int qtKey, int qtModifiers);

    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;
    TNotifyEvent FindNotifyEvent(const String& name) const override;
    TMouseMoveEvent FindMouseMoveEvent(const String& name) const override;
    TKeyEvent FindKeyEvent(const String& name) const override;

protected:
    virtual void CreateParams(TCreateParams& params);
    // A form names its handlers and its component fields here, as the form data refers to them.
    void PublishEvent(const String& name, TNotifyEvent handler);
    void PublishMouseMove(const String& name, TMouseMoveEvent handler);
    void PublishKeyEvent(const String& name, TKeyEvent handler);
    template <class T>
    void BindField(T*& field, const String& name) {
        field = dynamic_cast<T*>(FindComponent(name));
        if (field == nullptr) throw Exception("Form data of " + className_ + " lacks " + name);
    }
    // Called once the form data has been read, to bind the component fields.
    virtual void BindFields() {}
    void DefaultHandler(TMessage& msg) override;

private:
    void ApplyWindowFlags();
    void PlaceOnShow();
    void FocusFirstControl();
    String className_;
    std::map<String, TNotifyEvent> events_;
    std::map<String, TMouseMoveEvent> mouseEvents_;
    std::map<String, TKeyEvent> keyEvents_;
    TFormStyle formStyle_ = fsNormal;
    TBorderStyle borderStyle_ = bsSizeable;
    TPosition position_ = poDesigned;
    bool minimizeIcon_ = true, maximizeIcon_ = true, systemMenu_ = true;
    int clientWidth_ = 0, clientHeight_ = 0;
    bool initialized_ = false;
    bool inModal_ = false;
    friend class TApplication;
};

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;
    void Initialize();
    const String& Title() const { return title_; }
    void SetTitle(const String& t) { title_ = t; }
    // Creates the form, assigns the instance variable, builds it from its form data and runs its
    // OnCreate; the first form created becomes the main form and is shown.
    template <class T>
    void CreateForm(T*& ref) {
        T* form = new T(this);
        ref = form;
        bool first = mainForm_ == nullptr;
        if (first) mainForm_ = form;
        form->InitializeForm();
        if (first) form->Show();
    }
    void Run();
    void ProcessMessages();
    void Terminate();
    bool Terminated() const { return terminated_; }
    String ExeName() const;
    HWND Handle();
    TForm* MainForm() const { return mainForm_; }
    // The default handling of an exception that escaped an event handler: a message box with its
    // text; the program goes on.
    void HandleException(const std::exception& e);
    void MainFormClosed(TForm* form);

private:
    String title_;
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
    struct AppWindow;
    std::unique_ptr<AppWindow> window_;
};

extern TApplication* Application;
