// Starts the main window offscreen in the current folder, as the program does, and saves a
// picture of it: krb264-screenshot OUT.png [hint|browse|config]
// With "hint", the pointer is first moved over the WRITE button so its text shows. With "browse",
// the picture is of the folder dialog that the Browse button opens, then cancelled. With "config",
// it is of the Configuration dialog, opened over the main window.
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <cstring>

#include "U_Config.h"
#include "fw.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [hint]\n", argv[0]);
        return 2;
    }
    Application->Initialize();
    Application->SetTitle("KRB264 for ZQV4100 Series");
    Application->CreateForm(frmMain);
    if (argc > 2 && std::strcmp(argv[2], "hint") == 0) frmMain->btnWRITEMouseMove(nullptr, 0, 0, 0);
    QPixmap shot;
    if (argc > 2 && std::strcmp(argv[2], "browse") == 0) {
        vcl::SetModalObserver([&](const vcl::ModalInfo&) {
            // The folder tree fills in the background; give it a moment to show its folders.
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            shot = QApplication::activeModalWidget()->grab();
            return vcl::ModalAnswer::Press(mrCancel);
        });
        frmMain->btnBrowse->Click();
    } else {
        TForm* shown = frmMain;
        if (argc > 2 && std::strcmp(argv[2], "config") == 0) {
            Application->CreateForm(frmConfig);
            frmConfig->Show();
            shown = frmConfig;
        }
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        shot = shown->Widget()->grab();
    }
    if (!shot.save(argv[1])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
