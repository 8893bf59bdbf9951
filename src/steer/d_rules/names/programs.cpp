#include "steer/d_rules/names/programs.h"

#include <algorithm>
#include <array>

namespace dorv_lib::d_rules {

namespace {

constexpr std::string_view kMask = "***";

enum class how_t : uint8_t {
  Either,      // apart (sshpass -p PW) or joined (sshpass -pPW)
  JoinedOnly,  // mysql -pPW; "-p" alone makes it ask
  ApartOnly,   // keytool -storepass PW; "-storepass:env" names a variable
  UserPass,    // the value is a name (a user's, a cookie's) and a secret joined by `sep`
  Login,       // no option: the first plain argument is user/password@db
  Batch,       // no option: htpasswd -b's password argument
};

struct passwordOption_t {
  std::string_view tool;
  std::string_view subcommand;  // empty: the option counts right after the program
  std::string_view option;
  how_t how = how_t::Either;
  char sep = 0;        // UserPass: between the user and the password
  bool again = false;  // may come more than once (keytool -storepass and -keypass)
  bool runs = false;   // runs the command that its first plain argument starts (sshpass)
};

// Entries of one program stand together, so the first one found is where its options start.
constexpr std::array<passwordOption_t, 62> kPasswordOptions = {{
    {"mysql", "", "-p", how_t::JoinedOnly},
    {"mysqldump", "", "-p", how_t::JoinedOnly},
    {"mysqladmin", "", "-p", how_t::JoinedOnly},
    {"mysqlimport", "", "-p", how_t::JoinedOnly},
    {"mysqlcheck", "", "-p", how_t::JoinedOnly},
    {"mysqlshow", "", "-p", how_t::JoinedOnly},
    {"mariadb", "", "-p", how_t::JoinedOnly},
    {"mariadb-dump", "", "-p", how_t::JoinedOnly},
    {"7z", "", "-p", how_t::JoinedOnly},
    {"7za", "", "-p", how_t::JoinedOnly},
    {"7zz", "", "-p", how_t::JoinedOnly},
    {"7zr", "", "-p", how_t::JoinedOnly},
    {"sshpass", "", "-p", how_t::Either, 0, false, true},
    {"redis-cli", "", "-a"},
    {"sqlcmd", "", "-P"},
    {"bcp", "", "-P"},
    {"zip", "", "-P"},
    {"unzip", "", "-P"},
    {"docker", "login", "-p"},
    {"podman", "login", "-p"},
    {"nerdctl", "login", "-p"},
    {"buildah", "login", "-p"},
    {"skopeo", "login", "-p"},
    {"helm", "login", "-p"},
    {"oras", "login", "-p"},
    {"az", "login", "-p"},
    {"mongo", "", "-p"},  // -p alone, before an option, makes them ask
    {"mongosh", "", "-p"},
    // The bind password of the directory clients; -W makes them ask.
    {"ldapsearch", "", "-w"},
    {"ldapmodify", "", "-w"},
    {"ldapadd", "", "-w"},
    {"ldapdelete", "", "-w"},
    {"ldapmodrdn", "", "-w"},
    {"ldapcompare", "", "-w"},
    {"ldapwhoami", "", "-w"},
    {"ldapexop", "", "-w"},
    {"ldappasswd", "", "-w", how_t::Either, 0, true},
    {"ldappasswd", "", "-a", how_t::Either, 0, true},  // the old password
    {"ldappasswd", "", "-s", how_t::Either, 0, true},  // the new one
    {"mosquitto_pub", "", "-P", how_t::ApartOnly},
    {"mosquitto_sub", "", "-P", how_t::ApartOnly},
    {"mosquitto_rr", "", "-P", how_t::ApartOnly},
    // enc's password and raw key; -kfile names a file. -pass and -passin are passwords by name.
    {"openssl", "", "-k", how_t::ApartOnly, 0, true},
    {"openssl", "", "-K", how_t::ApartOnly, 0, true},
    {"ssh-keygen", "", "-N", how_t::Either, 0, true},  // new passphrase
    {"ssh-keygen", "", "-P", how_t::Either, 0, true},  // old passphrase
    {"keytool", "", "-storepass", how_t::ApartOnly, 0, true},
    {"keytool", "", "-keypass", how_t::ApartOnly, 0, true},
    {"keytool", "", "-srcstorepass", how_t::ApartOnly, 0, true},
    {"keytool", "", "-deststorepass", how_t::ApartOnly, 0, true},
    {"keytool", "", "-srckeypass", how_t::ApartOnly, 0, true},
    {"keytool", "", "-destkeypass", how_t::ApartOnly, 0, true},
    {"keytool", "", "-new", how_t::ApartOnly, 0, true},
    {"smbclient", "", "-U", how_t::UserPass, '%'},
    {"smbclient", "", "--user", how_t::UserPass, '%'},
    {"rpcclient", "", "-U", how_t::UserPass, '%'},
    {"lftp", "", "-u", how_t::UserPass, ','},
    {"curl", "", "-b", how_t::UserPass, '='},  // --cookie name=value; without "=" a file
    {"http", "", "-a", how_t::UserPass, ':'},  // HTTPie
    {"https", "", "-a", how_t::UserPass, ':'},
    {"sqlplus", "", "", how_t::Login},
    {"htpasswd", "", "", how_t::Batch},
}};

// What the table's program names look like: their first characters and their lengths. Most
// pieces can be no such name, and are passed over before the table is searched.
struct toolNames_t {
  std::array<bool, 256> first{};
  size_t shortest = std::string_view::npos;
  size_t longest = 0;
};
constexpr toolNames_t kToolNames = [] {
  toolNames_t names;
  for (const passwordOption_t& o : kPasswordOptions) {
    names.first[uint8_t(o.tool[0])] = true;
    names.shortest = std::min(names.shortest, o.tool.size());
    names.longest = std::max(names.longest, o.tool.size());
  }
  return names;
}();

// The first entry of a program named by a piece (a path's last part); -1 if none.
int ToolOf(std::string_view core) {
  if (core.empty() || core.front() == '-') return -1;  // an option is never a program
  const size_t slash = core.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? core : core.substr(slash + 1);
  if (base.size() < kToolNames.shortest || base.size() > kToolNames.longest) return -1;
  if (!kToolNames.first[uint8_t(base[0])]) return -1;
  for (size_t i = 0; i < kPasswordOptions.size(); ++i) {
    const std::string_view tool = kPasswordOptions[i].tool;
    if (tool[0] == base[0] && base == tool) return int(i);
  }
  return -1;
}

// "user<sep>password" as "user<sep>***"; false when there is no password in it.
bool MaskAfter(std::string_view value, char sep, std::string& out) {
  const size_t at = value.find(sep);
  if (at == std::string_view::npos || at == 0 || at + 1 >= value.size()) return false;
  out.append(value.substr(0, at + 1)).append(kMask);
  return true;
}

// sqlplus's login, user/password@db: the password goes, the user and the database stay.
// "/nolog", "/ as sysdba" and "@script.sql" hold none.
bool MaskLogin(std::string_view core, std::string& out) {
  const size_t slash = core.find('/');
  if (slash == std::string_view::npos || slash == 0 || core.find('@') < slash) return false;
  const size_t at = core.find('@', slash);
  if (slash + 1 == (at == std::string_view::npos ? core.size() : at)) return false;
  out.append(core.substr(0, slash + 1)).append(kMask);
  if (at != std::string_view::npos) out.append(core.substr(at));
  return true;
}

}  // namespace

bool programArgs_t::Note(std::string_view core) {
  if (const int found = ToolOf(core); found >= 0) {
    *this = programArgs_t{};
    tool = found;
    armed = kPasswordOptions[size_t(found)].subcommand.empty();
    return true;
  }
  if (tool >= 0 && !armed && core == kPasswordOptions[size_t(tool)].subcommand) {
    armed = true;
    return true;
  }
  return false;
}

bool programArgs_t::Piece(std::string_view pre, std::string_view core, std::string_view post,
                          std::string& out) {
  const bool value = !core.starts_with('-');
  if (skipNext) {
    skipNext = false;
    return false;
  }
  if (userSep != 0) {
    const char sep = userSep;
    userSep = 0;
    const size_t before = out.size();
    out.append(pre);
    if (value && MaskAfter(core, sep, out)) {
      out.append(post);
      return true;
    }
    out.resize(before);
    return false;
  }
  if (tool < 0 || !armed) return false;
  for (size_t i = size_t(tool); i < kPasswordOptions.size(); ++i) {
    const passwordOption_t& o = kPasswordOptions[i];
    if (o.tool != kPasswordOptions[size_t(tool)].tool) break;
    if (o.how == how_t::Login || o.how == how_t::Batch) {
      if (!value) {
        batch = batch || (o.how == how_t::Batch && core.find('b') != std::string_view::npos);
        noFile = noFile || (o.how == how_t::Batch && core.find('n') != std::string_view::npos);
        skipNext = core == "-C";  // htpasswd -C takes the bcrypt cost
        return false;
      }
      ++plain;
      const size_t before = out.size();
      out.append(pre);
      const bool masked = o.how == how_t::Login ? plain == 1 && MaskLogin(core, out)
                                                : batch && plain == (noFile ? 2 : 3);
      if (masked && o.how == how_t::Batch) out.append(kMask);
      if (!masked) {
        out.resize(before);
        return false;
      }
      out.append(post);
      return true;
    }
    if (value && o.runs) {
      tool = -1;  // sshpass -f file ssh -p 22: the options from here are the command's
      return false;
    }
    const bool apart = core == o.option;
    const bool joined = core.size() > o.option.size() && core.starts_with(o.option);
    if (apart && o.how != how_t::JoinedOnly) {
      out.append(pre).append(core).append(post);
      if (o.how == how_t::UserPass) {
        userSep = o.sep;
      } else {
        secretNext = true;
      }
    } else if (joined && o.how != how_t::ApartOnly) {
      std::string_view rest = core.substr(o.option.size());
      if (o.how == how_t::UserPass && rest.starts_with('=')) rest.remove_prefix(1);
      const size_t before = out.size();
      out.append(pre).append(core.substr(0, core.size() - rest.size()));
      if (o.how != how_t::UserPass) {
        out.append(kMask);
      } else if (!MaskAfter(rest, o.sep, out)) {
        out.resize(before);
        return false;
      }
      out.append(post);
    } else {
      continue;
    }
    armed = o.how == how_t::JoinedOnly || o.again;  // sshpass -p PW ssh -p 22: the second stays
    return true;
  }
  return false;
}

}  // namespace dorv_lib::d_rules
