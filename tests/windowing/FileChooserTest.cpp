// The Qt file chooser's save dialog: a name typed without an extension gets
// the default one before the dialog asks about replacing a file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"
#include "windowing/FileChooser.h"

namespace file_chooser_test {

namespace {

using namespace ox;

TEST(QtFileChooser, SaveAddsTheDefaultExtensionAndAsksAboutThatFile)
{
    oxtest::TempDir dir;
    oxtest::writeFile(dir.file("notes.txt"), std::string("meine Notizen"));
    FileChoice choice;
    choice.title = "Exportieren";
    choice.folder = dir.path().string();
    choice.filters = {"Textdatei (*.txt)"};
    choice.defaultSuffix = "txt";
    bool asked = false;
    // The dialog gets "notes" typed; the question about "notes.txt" is
    // answered yes.
    QTimer typing;
    QObject::connect(&typing, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = box->text().contains(QStringLiteral("notes.txt"));
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->done(QMessageBox::Yes);
            return;
        }
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            if (dialog->property("typed").toBool())
                return;
            dialog->setProperty("typed", true);
            dialog->selectFile(QStringLiteral("notes"));
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }
    });
    typing.start(20);
    CQtFileChooser chooser;
    const std::optional<std::string> path = chooser.save(choice);
    typing.stop();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(std::filesystem::path(*path), dir.path() / "notes.txt");
    EXPECT_TRUE(asked) << "the dialog asked about replacing notes.txt";
}

} // namespace

} // namespace file_chooser_test
