#pragma once
// Text recognition with Tesseract: one engine per call from a small pool of started engines,
// stopped through its monitor when the watchdog gives the call up.

#include <filesystem>
#include <string>

#include "platform/recognition/TextRecognition.hpp"

namespace tarnwick {

inline constexpr const char* defaultOcrLanguages = "eng+deu+fra+pol";

// TARNWICK_OCR_LANGUAGES when set, else English, German, French and Polish.
std::string configuredOcrLanguages();
// TESSDATA_PREFIX when set, else where Debian's tesseract-ocr-* packages put the models.
std::filesystem::path tesseractDataFolder();

// Reads the folder and languages named above at each call, so a changed environment takes effect.
TextRecognition::Recognizer tesseractRecognizer();

}  // namespace tarnwick
