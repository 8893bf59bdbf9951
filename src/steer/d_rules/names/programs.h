// Passwords that only certain programs take: an option's value (sshpass -p, zip -P, keytool
// -storepass), a user and password joined by the program's own separator (smbclient -U user%PW,
// lftp -u user,PW), a cookie (curl -b name=PW), the login of sqlplus (user/PW@db) and htpasswd's
// batch password.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dorv_lib::d_rules {

struct programArgs_t {
  int tool = -1;            // the first table entry of the program seen, -1 for none
  bool armed = false;       // its subcommand seen, when its option needs one (docker login)
  bool secretNext = false;  // the next piece is the password of an option: the redactor masks it
  char userSep = 0;         // the next piece is "user<sep>password"
  int plain = 0;            // plain arguments seen since the program (sqlplus, htpasswd)
  bool batch = false;       // htpasswd -b: the password is an argument
  bool noFile = false;      // htpasswd -n: no password file argument before the user
  bool skipNext = false;    // the next piece is an option's value (htpasswd -C), not a password

  // Notes a piece that names a program (a path's last part) or its subcommand: true if it does.
  bool Note(std::string_view core);

  // Appends the redacted piece and answers true when a program seen takes `core` as, or as the
  // lead of, a password (then secretNext says the password is the next piece); false leaves the
  // piece to the other rules.
  bool Piece(std::string_view pre, std::string_view core, std::string_view post, std::string& out);
};

}  // namespace dorv_lib::d_rules
