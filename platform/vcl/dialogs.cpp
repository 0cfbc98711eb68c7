/*
 * Runs the application's modal message boxes on QMessageBox and hands each one, once open, to a
 * test observer when one is set. MessageDlgPos picks a caption and icon from the message type and
 * calls RunBox. RunBox builds a Box, maps its buttons to modal results, disables the visible forms
 * while exec runs, and turns the way the box ended back into a modal result.
 */
#include "vcl/dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "vcl/forms.h"
#include "vcl/window_place.h"

namespace vcl {
namespace {

// Built on first call and empty until SetModalObserver stores one, which HasModalObserver reports
// as false.
ModalObserver& Observer() {
    static ModalObserver o;
    return o;
}

// A message box that tells a close by its frame apart from a button.
class Box : public QMessageBox {
public:
    bool closedByFrame = false;
    int x = -1, y = -1;

protected:
    // Placed once its size is final: a negative coordinate centres its frame along that axis.
    void showEvent(QShowEvent* e) override {
        QMessageBox::showEvent(e);
        vcl::PlaceFramed(this, [this](QSize frame) { return vcl::CentreOnScreen(frame, x, y); });
    }

    // A message box has no minimise button: minimised, it would leave the disabled windows below
    // with nothing that brings it back.
    void changeEvent(QEvent* e) override {
        vcl::RefuseMinimize(this, e);
        QMessageBox::changeEvent(e);
    }

    // Marks the close and ends exec as rejected, so RunBox returns mrCancel even when no Cancel
    // button was shown.
    void closeEvent(QCloseEvent* e) override {
        closedByFrame = true;
        e->accept();
        QDialog::done(QDialog::Rejected);
    }
};

// Only the OK and Cancel bits become buttons; with neither, a lone OK is added. The first mapped
// button is the default and the last answers Escape: mbOK|mbCancel makes OK the default and Cancel
// the escape, and mbCancel alone makes Cancel both.
int RunBox(const String& msg, const String& caption, QMessageBox::Icon icon, int type, TMsgDlgButtons buttons,
           int x, int y) {
    Box box;
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(msg));
    box.setIcon(icon);
    std::vector<std::pair<QAbstractButton*, int>> map;
    if (buttons & mbOK) map.emplace_back(box.addButton("OK", QMessageBox::AcceptRole), mrOk);
    if (buttons & mbCancel) map.emplace_back(box.addButton("Cancel", QMessageBox::RejectRole), mrCancel);
    if (map.empty()) map.emplace_back(box.addButton("OK", QMessageBox::AcceptRole), mrOk);
    box.setDefaultButton(static_cast<QPushButton*>(map.front().first));
    box.setEscapeButton(map.back().first);
    box.x = x;
    box.y = y;

    if (HasModalObserver()) {
        // Queued with zero delay so it runs inside exec's event loop, after the box is shown and
        // placed and its frame geometry is real. An answer that matches no shown button closes the
        // box, which counts as a frame close.
        QTimer::singleShot(0, &box, [&] {
            ModalInfo info;
            info.text = msg;
            info.caption = caption;
            info.type = type;
            info.buttons = buttons;
            QRect fr = box.frameGeometry();
            info.left = fr.x();
            info.top = fr.y();
            info.width = fr.width();
            info.height = fr.height();
            ModalAnswer a = ObserveModal(info);
            if (a.closeByFrame) {
                box.close();
                return;
            }
            for (auto& [button, mr] : map)
                if (mr == a.modalResult) {
                    button->click();
                    return;
                }
            box.close();
        });
    }
    // Disabled before exec, and enabled again when this goes out of scope after exec returns.
    DisableForms disabled;
    box.exec();
    if (box.closedByFrame) return mrCancel;
    for (auto& [button, mr] : map)
        if (box.clickedButton() == button) return mr;
    // No mapped button was clicked.
    return mrCancel;
}

}  // namespace

// Only visible, enabled forms are disabled and remembered, so forms that were already disabled
// stay so afterwards; with no Application nothing is touched.
DisableForms::DisableForms() {
    for (int i = 0; Application != nullptr && i < Application->ComponentCount(); ++i)
        if (auto* f = dynamic_cast<TForm*>(Application->Components(i)); f && f->Visible() && f->Enabled()) {
            f->SetEnabled(false);
            forms_.push_back(f);
        }
}

DisableForms::~DisableForms() {
    for (TForm* f : forms_) f->SetEnabled(true);
}

void SetModalObserver(ModalObserver observer) { Observer() = std::move(observer); }
bool HasModalObserver() { return static_cast<bool>(Observer()); }
ModalAnswer ObserveModal(const ModalInfo& info) { return Observer()(info); }

void ShowExceptionBox(const String& msg, const String& caption) {
    RunBox(msg, caption, QMessageBox::Critical, mtError, mbOK, -1, -1);
}

}  // namespace vcl

// The help context is ignored. A type outside mtWarning to mtCustom is treated as mtCustom, whose
// caption is the application's title, or empty when there is no Application.
int MessageDlgPos(const String& msg, TMsgDlgType type, TMsgDlgButtons buttons, int, int x, int y) {
    static const char* const captions[] = {"Warning", "Error", "Information", "Confirm"};
    static const QMessageBox::Icon icons[] = {QMessageBox::Warning, QMessageBox::Critical,
                                              QMessageBox::Information, QMessageBox::Question,
                                              QMessageBox::NoIcon};
    int t = type >= mtWarning && type <= mtCustom ? type : mtCustom;
    String caption = t == mtCustom ? (Application ? Application->Title() : String()) : String(captions[t]);
    return vcl::RunBox(msg, caption, icons[t], t, buttons, x, y);
}
