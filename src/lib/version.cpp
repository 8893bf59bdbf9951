namespace dorv_lib {
const char* Sys_Version() { return DORV_VERSION; }
}  // namespace dorv_lib
