#pragma once
// Calls to outside services (identity server, mail, object store) may hang for as long as their
// time-outs allow. The server runs requests on a fixed number of threads; a thread that waits on
// an outside service is not counted among them while it waits: the server starts another thread
// in its place, so requests that need only PostgreSQL are never left waiting behind hung calls.
// Wrap every blocking outside call (curl_easy_perform and the like) in one OutsideCall.

namespace web {

class OutsideCall {
 public:
  OutsideCall();
  ~OutsideCall();
  OutsideCall(const OutsideCall&) = delete;
  OutsideCall& operator=(const OutsideCall&) = delete;

  // What a serving thread is part of; set by the server on its own threads.
  struct Pool {
    virtual void Enter() = 0;
    virtual void Leave() = 0;

   protected:
    ~Pool() = default;
  };
  static void SetThreadPool(Pool* pool);

 private:
  Pool* pool_;
};

}  // namespace web
