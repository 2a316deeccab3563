// Shared by the window tests: the QApplication they run in, application
// folders to open the windows on (as the commands' tests make them), and a
// way to work in the modal dialog.
#pragma once

#include "tests/commands/app_folder.h"
#include "tests/support/testdata.h"
#include "ui/qt/look.h"
#include "ui/qt/new_archive_dialog.h"
#include "ui/qt/password_box.h"
#include "ui/qt/main_window.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace windowtest {

namespace fs = std::filesystem;

// The one QApplication of the test program, made on first use and kept to
// the end. The tests run on the offscreen platform unless told otherwise, so
// that a display without a window manager (no activation) plays no part.
inline QApplication& application()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "ui_qt_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        ui::qt::registerTahoma();
        return a;
    }();
    return *app;
}

using testsupport::contains;
using testsupport::makeAppFolder;
using testsupport::writeFile;

inline std::vector<std::string> listTexts(const QListWidget* list)
{
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i)
        texts.push_back(list->item(i)->text().toStdString());
    return texts;
}

// The row selected in `list`, or -1.
inline int selectedRow(const QListWidget* list)
{
    const QList<QListWidgetItem*> items = list->selectedItems();
    return items.isEmpty() ? -1 : list->row(items.front());
}

// True while `window` shows the busy pointer (hourglass).
inline bool busyPointer(const QWidget* window)
{
    return window->cursor().shape() == Qt::WaitCursor;
}

// Shows the main window and lets its first activation (queued at the first
// show) build the list.
inline void showWindow(ui::qt::MainWindow& window)
{
    window.show();
    QCoreApplication::processEvents();
}

// Clicks "&Nuevo Histórico" and runs `body` on the dialog while it is open
// (modal); afterwards closes it with "&Salir" unless `body` did. Returns
// when the main window's handler has returned.
inline void withDialog(ui::qt::MainWindow& window, const std::function<void(ui::qt::NewArchiveDialog&)>& body)
{
    bool ran = false;
    QTimer::singleShot(0, [&] {
        (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
        auto* dialog = qobject_cast<ui::qt::NewArchiveDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "the new-archive dialog did not open";
            return;
        }
        body(*dialog);
        ran = true;
        if (dialog->isVisible())
            QTest::mouseClick(dialog->Command2, Qt::LeftButton);
    });
    QTest::mouseClick(window.Command4, Qt::LeftButton);
    EXPECT_TRUE(ran);
}

}  // namespace windowtest
