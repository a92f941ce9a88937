// SPDX-License-Identifier: Apache-2.0
// "Export Diagnostics…" of the about window: the diagnostics report for
// support written into a folder the user chooses, and where it went.
#pragma once

#include <string>

class QWidget;

namespace kest::app {

// Asks for the folder, reads the settings and the exchange record on the
// main thread, runs the log and line checks in the background, writes the
// report and tells where it is, offering to show it in the file manager.
// trigger (if any) is disabled while the report is made.
void ExportDiagnostics(QWidget* parent, QWidget* trigger);

// The folder's report path for now.
std::string DiagnosticsReportPath(const std::string& folder);

}  // namespace kest::app
