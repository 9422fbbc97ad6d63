#pragma once
// Headless Chromium (Debian's `chromium`) driven over its DevTools pipe, for tests that need a
// page as a real browser renders it: a script evaluated in the page can wait for the page's own
// work to finish, which a one-shot page dump cannot.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

namespace testsupport {

class Browser {
 public:
  // Starts the browser with a profile of its own in a fresh temporary folder. Throws when it
  // cannot be started or does not answer.
  Browser();
  // Closes the browser, ends whatever of it is left (its whole process group) and removes the
  // profile folder.
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Opens `url` in a new page, waits for its load event, evaluates `expression` there (a promise
  // is awaited) and returns its value. Throws with the page's error, or when no answer comes
  // within `limit`: a bound on a stuck page, not a speed check.
  boost::json::value Evaluate(const std::string& url, const std::string& expression,
                              std::chrono::seconds limit = std::chrono::seconds(180));
  // The uncaught errors the page reported so far, for a failure's message.
  const std::vector<std::string>& PageErrors() const { return page_errors_; }

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  // Sends one DevTools command and returns its result (throws on an error answer). Events that
  // arrive meanwhile are noted.
  boost::json::object Call(const std::string& method, boost::json::object params, const std::string& session,
                           Deadline deadline);
  void WaitForEvent(const std::string& method, Deadline deadline);
  boost::json::object NextMessage(Deadline deadline);
  void Note(const boost::json::object& event);
  void Stop();

  pid_t pid_ = -1;
  int channel_ = -1;  // our end of the pipe: commands out, answers and events in
  std::filesystem::path profile_;
  std::string pending_;
  int64_t next_id_ = 0;
  std::set<std::string> events_seen_;
  std::vector<std::string> page_errors_;
};

}  // namespace testsupport
