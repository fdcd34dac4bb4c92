// The engine log: one process-wide text buffer that collects FFmpeg's
// messages during a job; the job writes it to "engine.log" at its start and
// end. Appends may come from any thread (codec threads included).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace kf {

// The file a job writes its engine log to, in the disc's folder.
inline constexpr char kEngineLogFileName[] = "engine.log";

// Longest message taken in one append; longer ones are cut.
constexpr int64_t kEngineLogMessageMax = 4096;
constexpr int64_t kEngineLogStep = 65536;

// Appends at most 4096 bytes of text (up to its first zero byte). A failed
// allocation drops the message.
void EngineLogAppend(const char* text, size_t size);
void EngineLogAppend(const char* text);
// Makes room for n more bytes and the closing zero: capacity becomes the
// next 64 KiB step strictly above what is needed. False when no buffer exists.
bool GrowEngineLog(int64_t n);
void ClearEngineLog();
// Deletes fileName, then writes the buffer there when it holds text. False
// when nothing was written or on any error.
bool SaveEngineLog(const QString& fileName);
int64_t EngineLogLength();
int64_t EngineLogCapacity();
QByteArray EngineLogText();
// Turns the FFmpeg capture into the buffer on (emptying it) or off (the text stays).
void SetEngineLogCapture(bool on);

}  // namespace kf
