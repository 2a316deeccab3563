/*
 * Shows the program's message, yes/no and password boxes as modal Qt dialogs owned by the active
 * modal widget or else the active window, with button texts from window_texts. The three yes/no
 * variants are all built by yesNo and differ only in their icon and in which button Enter presses.
 * The start's usage and failures go to showFailure, whose box has no owner.
 */
#include "ui/qt/password_box.h"

#include "ui/window_texts.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace ui::qt {

namespace {

// The boxes belong to the window the user is working in, so they centre on
// it and keep it blocked while they are open.
QWidget* ownerWindow()
{
    // A dialog such as the new-archive one is the active modal widget while it is open; preferring
    // it stacks the box over that dialog rather than over the main window.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

// A Sí/No box with `icon`; true when Sí is clicked. `yesIsDefault` picks
// the button Enter presses; Esc always answers No.
bool yesNo(QMessageBox::Icon icon, const std::string& text, const std::string& title, bool yesIsDefault)
{
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::NoButton,
                    ownerWindow());
    QPushButton* yes = box.addButton(QString::fromUtf8(kYesButton), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QString::fromUtf8(kNoButton), QMessageBox::NoRole);
    // Esc and the close box both end on the No button, so only a click on Sí returns true.
    box.setDefaultButton(yesIsDefault ? yes : no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

}  // namespace

void QtPrompter::message(const std::string& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), QString::fromStdString(text), QMessageBox::NoButton,
                    ownerWindow());
    QPushButton* ok = box.addButton(QString::fromUtf8(kOkButton), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    // OK is both the Enter and the Esc button, so every way of dismissing the box ends it the
    // same.
    box.setEscapeButton(ok);
    box.exec();
}

bool QtPrompter::confirm(const std::string& text, const std::string& title)
{
    return yesNo(QMessageBox::Critical, text, title, true);
}

bool QtPrompter::ask(const std::string& text, const std::string& title)
{
    return yesNo(QMessageBox::Question, text, title, true);
}

bool QtPrompter::confirmDefaultNo(const std::string& text, const std::string& title)
{
    // Enter answers No here, so an unthinking Enter does not confirm.
    return yesNo(QMessageBox::Warning, text, title, false);
}

std::optional<std::string> QtPrompter::askPassword(const std::string& prompt, const std::string& title)
{
    QInputDialog box(ownerWindow());
    box.setWindowTitle(QString::fromStdString(title));
    box.setLabelText(QString::fromStdString(prompt));
    box.setInputMode(QInputDialog::TextInput);
    box.setTextEchoMode(QLineEdit::Password);
    box.setTextValue(QString());
    box.setOkButtonText(QString::fromUtf8(kOkButton));
    box.setCancelButtonText(QString::fromUtf8(kCancelButton));
    // Cancel or the close box give nullopt; OK with an empty box gives an empty string, which the
    // caller can tell apart.
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    return box.textValue().toStdString();
}

void QtPrompter::showUsage(bool, const std::string&)
{
    // Both parameters are ignored; the same usage text is shown whatever was asked.
    showFailure(commands::kConsoleUsage);
}

void QtPrompter::showFailure(const std::string& text)
{
    // No owner window is passed, so the box can show before any program window exists.
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), QString::fromStdString(text));
    box.addButton(QString::fromUtf8(kOkButton), QMessageBox::AcceptRole);
    box.exec();
}

}  // namespace ui::qt
