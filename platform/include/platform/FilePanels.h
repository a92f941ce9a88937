// SPDX-License-Identifier: Apache-2.0
// Open panels: the user chooses one file or folder, or cancels. Code uses
// CurrentFilePanels(); the application has QFileDialog behind it, tests
// install ScriptedFilePanels to answer with a path of their choice.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace kest::platform {

enum class PanelKind {
    File,          // an existing file
    Folder,        // an existing folder (an export's destination)
    FileOrFolder,  // either, as the certificate choice allows
};

class FilePanels {
public:
    virtual ~FilePanels();
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<std::string> choose(PanelKind kind, const std::string& title, QWidget* parent) = 0;
};

FilePanels& CurrentFilePanels();
void SetCurrentFilePanels(FilePanels* panels);  // nullptr: the Qt panels

class QtFilePanels : public FilePanels {
public:
    std::optional<std::string> choose(PanelKind kind, const std::string& title, QWidget* parent) override;
};

// For tests: answers from a queue (an empty queue answers "cancelled") and
// records which kinds of panel were asked for.
class ScriptedFilePanels : public FilePanels {
public:
    std::optional<std::string> choose(PanelKind kind, const std::string& title, QWidget* parent) override;
    void queueAnswer(std::optional<std::string> path) { answers_.push_back(std::move(path)); }
    const std::vector<PanelKind>& asked() const { return asked_; }

private:
    std::deque<std::optional<std::string>> answers_;
    std::vector<PanelKind> asked_;
};

}  // namespace kest::platform
