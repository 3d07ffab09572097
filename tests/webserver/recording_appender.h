// An appender that keeps every message it is sent, from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "webserver/logging.h"

namespace webserver::test {

class RecordingAppender : public ILogAppender {
 public:
  explicit RecordingAppender(std::string tag = {}) : tag_(std::move(tag)) {}
  void Send(const std::shared_ptr<ILog>& log) override {
    std::lock_guard<std::mutex> lock(lock_);
    lines_.push_back(tag_ + log->GetMessage());
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(lock_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    lines_.clear();
  }

 private:
  std::string tag_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// Shares one line list between two appenders, each with its tag, so that
// the order across loggers shows.
class SharedRecording {
 public:
  std::shared_ptr<ILogAppender> Tagged(std::string tag) {
    struct Tag : ILogAppender {
      SharedRecording* owner;
      std::string tag;
      void Send(const std::shared_ptr<ILog>& log) override {
        std::lock_guard<std::mutex> lock(owner->lock_);
        owner->lines_.push_back(tag + log->GetMessage());
      }
    };
    auto appender = std::make_shared<Tag>();
    appender->owner = this;
    appender->tag = std::move(tag);
    return appender;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace webserver::test
