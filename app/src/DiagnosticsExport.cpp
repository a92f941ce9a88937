// SPDX-License-Identifier: Apache-2.0
#include "app/DiagnosticsExport.h"

#include <QPointer>
#include <QWidget>

#include <memory>

#include "common/FillPlaceholders.h"
#include "config/store/SettingsStore.h"
#include "diagnostics/DiagnosticsReport.h"
#include "platform/Alerts.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/FilePanels.h"
#include "platform/Localization.h"
#include "platform/Workspace.h"

namespace kest::app {

namespace {

void TellWhere(bool written, const std::string& path, const std::string& error) {
    if (!written) {
        platform::CurrentAlerts().information(platform::L("Diagnostics_SaveFailed"), error);
        return;
    }
    platform::AlertRequest request;
    request.message = platform::L("Diagnostics_Saved");
    request.informative = common::FillPlaceholders(platform::L("Diagnostics_Saved_Info"), {path});
    request.buttons = {platform::L("Diagnostics_ShowInFolder"), platform::L("OK")};
    if (platform::CurrentAlerts().run(request).button == 0) platform::CurrentWorkspace().showInFileManager(path);
}

}  // namespace

std::string DiagnosticsReportPath(const std::string& folder) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + diagnostics::ReportFileName();
}

void ExportDiagnostics(QWidget* parent, QWidget* trigger) {
    const std::optional<std::string> folder =
        platform::CurrentFilePanels().choose(platform::PanelKind::Folder, platform::L("Diagnostics_ChooseFolder"), parent);
    if (!folder) return;
    const std::string path = DiagnosticsReportPath(*folder);

    diagnostics::ReportSources sources;
    sources.defaults = &platform::Defaults::standard();
    sources.store = &config::SettingsStore::shared();
    // The keyring and the record belong to the main thread; the rest takes seconds.
    auto plan = std::make_shared<diagnostics::ReportPlan>(diagnostics::PrepareReport(sources));
    QPointer<QWidget> button(trigger);
    if (button) button->setEnabled(false);
    platform::dispatch::backgroundAsync([plan, path, button] {
        const std::string text = diagnostics::CompleteReport(*plan);
        std::string error;
        const bool written = diagnostics::WriteReportFile(path, text, &error);
        platform::dispatch::mainAsync([written, path, error, button] {
            if (button) button->setEnabled(true);
            TellWhere(written, path, error);
        });
    });
}

}  // namespace kest::app
