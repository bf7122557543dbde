// Keeps veltora_core a real archive even while a folder has no sources yet.
namespace veltora {
const char* VersionText() { return "Veltora 0.1"; }
}  // namespace veltora
