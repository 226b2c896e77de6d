// The footer: the status line, and the buttons that end the session, cancel a download or apply.
#include "explorer/ui/footer.h"

#include <algorithm>
#include <string>

#include "explorer/app/app.h"
#include "explorer/ui/panel.h"
#include "plugin/blend_modes.h"

// Works out what the footer says and offers, then draws it and acts on the presses. The two
// deciders, footerStatus and footerButtons, only read the App, and drawFooter asks them afresh
// each frame. It places the buttons from the right edge and gives the text whatever width is left.
// The status is a chain in which the first case that holds wins, so a running download hides even
// an error message. Changes come only from the presses: the shared cancel flag, the done flag,
// requestApply or startCatalogRetry.
StatusLine footerStatus(const App& app) {
  const bool es = app.spanish;
  StatusLine line;
  if (app.downloadRunning && !app.downloadQueue.empty()) {
    const TextureInfo* info = app.findTexture(app.downloadQueue.front().id);
    const std::uint64_t total = app.shared->downloadTotal;
    const std::uint64_t received = app.shared->downloadDone;
    // A total of 0 shows 0% instead of dividing by zero. The cast cuts the fraction: 1999 of 2000
    // bytes is 99.95 and shows as 99%, so 100% waits for the last byte.
    const int percent =
        total == 0 ? 0 : static_cast<int>(static_cast<double>(received) * 100.0 / static_cast<double>(total));
    line.text = uiText(es, "Descargando ", "Downloading ");
    // The queued id may have no entry to name it; the line then carries the percentage alone.
    if (info) line.text += info->name;
    line.text += "… " + std::to_string(percent) + "%";
    // The number is the whole queue, the texture now downloading included, and is left out for the
    // last one.
    if (app.autoQueuedCount != 0 && app.downloadQueue.size() >= 2) {
      line.text += uiText(es, " (faltan en este efecto: ", " (missing from this effect: ");
      line.text += std::to_string(app.downloadQueue.size()) + ")";
    }
  } else if (app.status.kind != StatusMessage::Kind::none) {
    line.text = app.statusText();
    line.error = app.status.isError();
  } else if (app.catalogOffline) {
    line.text = uiText(es, "Sin conexión: solo se pueden aplicar las texturas descargadas.",
                       "Offline: only downloaded textures can be applied.");
  } else if (const TextureInfo* selected = app.shownSelection()) {
    line.text = selected->name + " · " + (app.chosenQuality(selected->id) == 1 ? "4K" : "1080p") + " · " +
                vlv::blendModeName(app.previewMode) + " " +
                std::to_string(static_cast<int>(app.previewOpacity + 0.5f)) + "%";
  }
  return line;
}

FooterButtons footerButtons(const App& app) {
  const bool es = app.spanish;
  const bool hasSession = !app.session.sessionFolder.empty();
  // A download started by Apply is in progress.
  const bool busy = app.downloadRunning && !app.downloadQueue.empty() && app.downloadQueue.front().applyWhenDone;
  FooterButtons buttons;
  // Label and action come from the same test, so the button can't say one thing and do the other.
  buttons.leftCancelsDownload = busy;
  buttons.leftLabel = busy         ? uiText(es, "Cancelar descarga", "Cancel download")
                      : hasSession ? uiText(es, "Cancelar", "Cancel")
                                   : uiText(es, "Cerrar", "Close");
  buttons.showApply = hasSession;
  // Without a session applyLabel stays empty and applyEnabled false.
  if (!hasSession) return buttons;
  const TextureInfo* selected = app.shownSelection();
  // The question is about the chosen quality: a texture held in 1080p still reads "Download and
  // apply" once 4K is chosen. With nothing selected the layer is named, on a disabled button.
  if (!selected || app.isDownloaded(selected->id, app.chosenQuality(selected->id))) {
    buttons.applyLabel = uiText(es, "Aplicar a capa ", "Apply to layer ") + std::to_string(app.session.layer);
  } else {
    buttons.applyLabel = uiText(es, "Descargar y aplicar", "Download and apply");
  }
  buttons.applyLabel += "##apply";  // one identity whatever the text
  buttons.applyEnabled = selected != nullptr && !busy;
  return buttons;
}

float footerLeftButtonWidth(const char* label) {
  const float needed = ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
  return std::max(100 * displayScale(), needed);
}

float retryButtonWidth(bool spanish) {
  // As wide as the longer of its two labels, so that it keeps its place while a retry runs.
  const float label = std::max(ImGui::CalcTextSize(uiText(spanish, "Reintentar", "Try again")).x,
                               ImGui::CalcTextSize(uiText(spanish, "Conectando…", "Connecting…")).x);
  // The labels are measured without "##retry", since CalcTextSize counts those characters unless
  // told to hide them.
  return label + 2 * ImGui::GetStyle().FramePadding.x;
}

void App::drawRetryButton() {
  // While a retry runs the control says so, dimmed: a second press would start nothing.
  const bool running = catalogRetryRunning;
  // Both tests use the copy: if the press changed the member in between, BeginDisabled and
  // EndDisabled would no longer pair up.
  if (running) ImGui::BeginDisabled();
  const char* label = running ? uiText(spanish, "Conectando…##retry", "Connecting…##retry")
                              : uiText(spanish, "Reintentar##retry", "Try again##retry");
  if (ImGui::Button(label, ImVec2(retryButtonWidth(spanish), 0))) startCatalogRetry();
  if (running) ImGui::EndDisabled();
}

void App::drawFooter() {
  const float s = displayScale();
  beginPanel("footer", ImVec2(0, 0), palette::barBackground, ImVec2(12 * s, 10 * s), ImGuiWindowFlags_NoScrollbar);
  ImGui::AlignTextToFramePadding();

  const StatusLine line = footerStatus(*this);
  const FooterButtons buttons = footerButtons(*this);
  const float applyWidth = 170 * s;
  const float leftWidth = footerLeftButtonWidth(buttons.leftLabel);
  const float block = buttons.showApply ? leftWidth + 8 * s + applyWidth : leftWidth;
  // Offline, "Try again" stands just left of the buttons.
  const bool retry = catalogOffline;
  const float retryBlock = retry ? retryButtonWidth(spanish) + 8 * s : 0.0f;

  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  // The 16 points keep the text off the first button. At scale 1 in a 1000 pixel window with a 100
  // wide left button, the text ends by 694 and the buttons start at 710.
  drawTextClipped(ImGui::GetWindowDrawList(), ImVec2(cursor.x, cursor.y + ImGui::GetStyle().FramePadding.y),
                  ImGui::GetContentRegionAvail().x - block - retryBlock - 16 * s,
                  line.error ? palette::errorText : palette::mutedText, line.text);

  if (retry) {
    ImGui::SetCursorPosX(ImGui::GetWindowWidth() - block - retryBlock - 12 * s);
    drawRetryButton();
    // Keeps the next button on this row; its x is then set outright.
    ImGui::SameLine();
  }
  ImGui::SetCursorPosX(ImGui::GetWindowWidth() - block - 12 * s);
  if (ImGui::Button(buttons.leftLabel, ImVec2(leftWidth, 0))) {
    if (buttons.leftCancelsDownload) {
      shared->downloadCancel = true;  // the download ends without a message
    } else {
      done = true;
    }
  }
  if (buttons.showApply) {
    ImGui::SameLine(0, 8 * s);
    if (primaryButton(buttons.applyLabel.c_str(), buttons.applyEnabled, applyWidth)) requestApply();
  }

  ImGui::PopStyleVar();
  ImGui::EndChild();
}
