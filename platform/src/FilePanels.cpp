// SPDX-License-Identifier: Apache-2.0
#include "platform/FilePanels.h"

#include <QFileDialog>

namespace kest::platform {

FilePanels::~FilePanels() = default;

namespace {
FilePanels* g_current = nullptr;
}

FilePanels& CurrentFilePanels() {
    static QtFilePanels qtPanels;
    return g_current ? *g_current : qtPanels;
}

void SetCurrentFilePanels(FilePanels* panels) { g_current = panels; }

std::optional<std::string> QtFilePanels::choose(PanelKind kind, const std::string& title, QWidget* parent) {
    QFileDialog dialog(parent, QString::fromStdString(title));
    dialog.setObjectName("filePanel");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    switch (kind) {
        case PanelKind::File:
            dialog.setFileMode(QFileDialog::ExistingFile);
            break;
        case PanelKind::Folder:
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            break;
        case PanelKind::FileOrFolder:
            // Qt's own panel lets a folder be taken in file mode.
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            break;
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

std::optional<std::string> ScriptedFilePanels::choose(PanelKind kind, const std::string&, QWidget*) {
    asked_.push_back(kind);
    if (answers_.empty()) return std::nullopt;
    std::optional<std::string> answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

}  // namespace kest::platform
