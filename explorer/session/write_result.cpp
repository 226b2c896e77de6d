// Handing the choice back to the effect: result.json in the session folder.
#include "explorer/app/app.h"
#include "explorer/session/session_result.h"
#include "plugin/file_services.h"

void App::writeResult(std::string_view id, int quality) {
  const SessionChoice choice{id, quality, previewMode, previewFit, previewOpacity, opacityTouched};
  if (vlv::writeFileAtomic(session.sessionFolder / "result.json", sessionResultBytes(choice))) {
    done = true;
    recordRecent(id, quality);
    return;
  }
  status = {StatusMessage::Kind::failed, {}, std::string(errorCode::disk)};
}
