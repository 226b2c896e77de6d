/*
 * Turns failed requests into short codes, and those codes into Spanish or English sentences. A
 * code carries no language: it is picked when the answer arrives, and the words are chosen only
 * when a message is built. The message functions build on each other, so a failed download and a
 * bare failure word the same code alike.
 */
#include "service_errors.h"

#include <nlohmann/json.hpp>

#include "plugin/json_document.h"

ServiceResult resultFromResponse(const HttpResponse& response) {
  if (response.status == 0) return {false, std::string(errorCode::network)};

  // Error bodies are whatever the server or a proxy in front of it sent: parse without throwing.
  const nlohmann::json body = vlv::parseJsonDocument(response.body);
  // A body that did not parse, or parsed to an array or a bare value, falls through to the status
  // code below.
  if (body.is_object()) {
    const auto it = body.find("error");
    if (it != body.end() && it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      // An empty text would leave a failure without a code, so it counts as no text. The code is
      // copied into the result before body goes away.
      if (!text.empty()) return {false, text};
    }
  }
  // A 503 with an HTML page as its body gives "http_503", which has no sentence of its own and is
  // shown as "Server error: http_503".
  return {false, "http_" + std::to_string(response.status)};
}

std::string errorMessage(std::string_view code, bool spanish) {
  struct Sentence {
    std::string_view code;
    std::string_view es;
    std::string_view en;
  };
  static constexpr Sentence sentences[] = {
      {errorCode::network, "No se puede conectar con el servidor de Velvra. Revisa tu conexión a internet.",
       "Can't reach the Velvra server. Check your internet connection."},
      {errorCode::rateLimited, "Demasiados intentos. Prueba más tarde.", "Too many attempts. Try again later."},
      {errorCode::notFound, "Ya no existe en el servidor.", "It no longer exists on the server."},
      {errorCode::badData, "Los datos recibidos están dañados. Inténtalo de nuevo.",
       "The data received is damaged. Try again."},
      {errorCode::disk, "No se puede escribir en el disco. ¿Está lleno?", "Can't write to disk. Is it full?"},
  };
  for (const Sentence& s : sentences) {
    if (s.code == code) return std::string(spanish ? s.es : s.en);
  }
  std::string text = spanish ? "Error del servidor: " : "Server error: ";
  text += code;
  return text;
}

std::string_view downloadedSuffix(bool spanish) { return spanish ? " descargada." : " downloaded."; }

std::string downloadedMessage(std::string_view name, bool spanish) {
  std::string text(name);
  text += downloadedSuffix(spanish);
  return text;
}

std::string downloadFailedMessage(std::string_view name, std::string_view code, bool spanish) {
  std::string text(name);
  text += ": ";
  text += errorMessage(code, spanish);
  return text;
}

std::string_view offlineNotDownloadedMessage(bool spanish) {
  return spanish ? "Estás sin conexión y esta textura no está descargada."
                 : "You're offline and this texture isn't downloaded.";
}

std::string statusMessageText(const StatusMessage& message, bool spanish) {
  switch (message.kind) {
    case StatusMessage::Kind::downloaded:
      return downloadedMessage(message.name, spanish);
    case StatusMessage::Kind::failed:
      return message.name.empty() ? errorMessage(message.code, spanish)
                                  : downloadFailedMessage(message.name, message.code, spanish);
    case StatusMessage::Kind::offlineNotDownloaded:
      return std::string(offlineNotDownloadedMessage(spanish));
    case StatusMessage::Kind::none:
      break;
  }
  // Only a message of kind none gets here; the empty string means there is nothing to show.
  return {};
}
