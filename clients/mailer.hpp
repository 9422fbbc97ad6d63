#pragma once
// The mail client. Every mail is one connection of its own: TLS from the first byte (smtps),
// AUTH PLAIN with the configured account, one HTML message, then close. The object holds only
// the settings, so any number of threads may share it.
//
// The server's certificate is verified against the system's trust store, or, when the
// environment variable SMTP_CA_FILE names a PEM file, against the certificates in that file
// (the local stand-in's self-signed certificate, for instance).
//
// The client prints and logs nothing; no error text carries the password.
#include <string>

#include "config/config.hpp"

namespace clients {

class SmtpConfig {
 public:
  explicit SmtpConfig(const config::Config& cfg);

  // Sends `html_body` unchanged (callers HTML-escape any user-supplied text in it) from the
  // configured sender to one recipient. The subject and the names may hold any UTF-8 text
  // (names no line break); they are encoded for the headers as needed. Addresses are plain
  // ASCII local@domain. Throws std::runtime_error with one of:
  //   "failed to create mail client: <cause>\n"       bad port or host, or no curl handle
  //   "failed to set ENVELOPE FROM address: <cause>"   the configured sender address is invalid
  //   "failed to set formatted FROM address: <cause>"  the configured sender name is invalid
  //   "failed to set formatted TO address: <cause>"    the recipient's address or name is invalid
  //   "failed to send mail: <cause>\n"                 connect, TLS, login or delivery failed
  void SendEmail(const std::string& subject, const std::string& to_address, const std::string& to_name,
                 const std::string& html_body) const;

 private:
  config::SmtpSettings settings_;
};

}  // namespace clients
