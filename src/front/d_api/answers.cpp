// The running application's answers as the shared records.
#include "d_local/json.h"
#include "front/d_api/client.h"

namespace dorv_lib::d_api {

using d_local::point_t;
using d_local::procView_t;
using d_local::result_t;
using d_local::settings_t;
using d_local::snapshotEvent_t;
using d_local::stall_t;

// The answers are read by the text route of the shared records: members in any order, unknown
// members skipped, a repeated member refused, array forms and one-key enumeration objects taken,
// and every failure with its line and column.

result_t<std::optional<snapshotEvent_t>> Api_ReadSnapshot(std::string_view body) {
  return d_local::Json_Read<std::optional<snapshotEvent_t>>(body);
}

result_t<std::vector<procView_t>> Api_ReadProcs(std::string_view body) {
  return d_local::Json_Read<std::vector<procView_t>>(body);
}

result_t<std::vector<point_t>> Api_ReadHistory(std::string_view body) {
  return d_local::Json_Read<std::vector<point_t>>(body);
}

result_t<std::vector<stall_t>> Api_ReadStalls(std::string_view body) {
  return d_local::Json_Read<std::vector<stall_t>>(body);
}

result_t<settings_t> Api_ReadSettings(std::string_view body) {
  return d_local::Json_Read<settings_t>(body);
}

result_t<std::string> Api_Body(const apiFile_t& api, std::string_view method,
                               std::string_view path) {
  apiAnswer_t answer = Api_Call(api, method, path);
  if (answer.ok) return result_t<std::string>::Ok(std::move(answer.text));
  return result_t<std::string>::Fail(std::move(answer.text));
}

namespace {

template <class T, class Reader>
result_t<T> Get(const apiFile_t& api, const std::string& path, Reader read) {
  auto body = Api_Body(api, "GET", path);
  if (!body) return result_t<T>::Fail(body.error);
  return read(*body);
}

}  // namespace

result_t<std::optional<snapshotEvent_t>> Api_GetStatus(const apiFile_t& api,
                                                       const std::string& path) {
  return Get<std::optional<snapshotEvent_t>>(api, path, Api_ReadSnapshot);
}

result_t<std::vector<procView_t>> Api_GetProcs(const apiFile_t& api, const std::string& path) {
  return Get<std::vector<procView_t>>(api, path, Api_ReadProcs);
}

result_t<std::vector<point_t>> Api_GetHistory(const apiFile_t& api, const std::string& path) {
  return Get<std::vector<point_t>>(api, path, Api_ReadHistory);
}

result_t<std::vector<stall_t>> Api_GetStalls(const apiFile_t& api, const std::string& path) {
  return Get<std::vector<stall_t>>(api, path, Api_ReadStalls);
}

result_t<settings_t> Api_GetSettings(const apiFile_t& api, const std::string& path) {
  return Get<settings_t>(api, path, Api_ReadSettings);
}

}  // namespace dorv_lib::d_api
