#include "d_local/json.h"
#include "front/d_cli/cli.h"
#include "front/d_cli/link.h"

namespace dorv_lib::d_cli {

// The answers are read by the text route of the shared records: members in any order, unknown
// members skipped, a repeated member refused, array forms and one-key enumeration objects taken,
// and every failure with its line and column.

result_t<std::optional<snapshotEvent_t>> Cli_ReadSnapshot(std::string_view body) {
  return d_local::Json_Read<std::optional<snapshotEvent_t>>(body);
}

result_t<std::vector<procView_t>> Cli_ReadProcs(std::string_view body) {
  return d_local::Json_Read<std::vector<procView_t>>(body);
}

result_t<std::vector<point_t>> Cli_ReadHistory(std::string_view body) {
  return d_local::Json_Read<std::vector<point_t>>(body);
}

result_t<std::vector<stall_t>> Cli_ReadStalls(std::string_view body) {
  return d_local::Json_Read<std::vector<stall_t>>(body);
}

result_t<settings_t> Cli_ReadSettings(std::string_view body) {
  return d_local::Json_Read<settings_t>(body);
}

namespace {

template <class T, class Reader>
result_t<T> Get(const apiFile_t& api, const std::string& path, Reader read) {
  auto body = Cli_Call(api, "GET", path);
  if (!body) return result_t<T>::Fail(body.error);
  return read(*body);
}

}  // namespace

result_t<std::optional<snapshotEvent_t>> Cli_GetStatus(const apiFile_t& api,
                                                       const std::string& path) {
  return Get<std::optional<snapshotEvent_t>>(api, path, Cli_ReadSnapshot);
}

result_t<std::vector<procView_t>> Cli_GetProcs(const apiFile_t& api, const std::string& path) {
  return Get<std::vector<procView_t>>(api, path, Cli_ReadProcs);
}

result_t<std::vector<point_t>> Cli_GetHistory(const apiFile_t& api, const std::string& path) {
  return Get<std::vector<point_t>>(api, path, Cli_ReadHistory);
}

result_t<std::vector<stall_t>> Cli_GetStalls(const apiFile_t& api, const std::string& path) {
  return Get<std::vector<stall_t>>(api, path, Cli_ReadStalls);
}

result_t<settings_t> Cli_GetSettings(const apiFile_t& api, const std::string& path) {
  return Get<settings_t>(api, path, Cli_ReadSettings);
}

}  // namespace dorv_lib::d_cli
