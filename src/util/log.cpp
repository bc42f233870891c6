/*
 * Sends a log message to two places that are decided separately: the innermost living Capture,
 * which takes every level, and standard error, which takes only levels from g_level up. Both
 * settings are file-wide, so configure and a Capture act on all Logger objects at once. Each
 * logger name gets one spdlog logger, made when it first writes, and these share one sink.
 */
#include "util/log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <map>
#include <memory>
#include <mutex>

namespace quenz_brolt::util::log {

namespace {

Level g_level = Level::Warning;
Capture* g_capture = nullptr;

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warning: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
  }
  return spdlog::level::warn;
}

spdlog::logger& named(const char* name) {
  static std::shared_ptr<spdlog::sinks::stderr_sink_mt> sink = [] {
    auto s = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    s->set_pattern("%l %n: %v");
    return s;
  }();
  static std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  static std::mutex lock;
  const std::lock_guard<std::mutex> guard(lock);
  auto it = loggers.find(std::string_view(name));
  if (it == loggers.end()) {
    auto logger = std::make_shared<spdlog::logger>(name, sink);
    // emit filters by g_level; spdlog's own default level, info, would still drop debug messages.
    logger->set_level(spdlog::level::trace);
    it = loggers.emplace(name, std::move(logger)).first;
  }
  return *it->second;
}

}  // namespace

bool Logger::enabled(Level level) const { return g_capture != nullptr || level >= g_level; }

void Logger::emit(Level level, std::string_view message) const {
  if (g_capture) g_capture->records_.push_back(Record{name_, level, std::string(message)});
  if (level < g_level || level == Level::Off) return;
  // Passing the message as an argument keeps braces in its text from being read as format fields.
  named(name_).log(to_spdlog(level), "{}", message);
}

void configure(Level stderr_level) { g_level = stderr_level; }

// Captures nest like a stack, so they must end in reverse order of creation; otherwise g_capture
// would point to a destroyed one.
Capture::Capture() : previous_(g_capture) { g_capture = this; }
Capture::~Capture() { g_capture = previous_; }

bool Capture::contains(Level level, std::string_view text) const {
  for (const auto& r : records_) {
    if (r.level == level && r.message.find(text) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> Capture::messages(Level level) const {
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if (r.level == level) out.push_back(r.message);
  }
  return out;
}

}  // namespace quenz_brolt::util::log
