/*
 * Holds the two fixed name tables the Conflict Guard works from: service names that
 * stop_conflicting_services passes to the service runner, and process image names that
 * is_conflicting_process compares lowered process names against.
 */
#include "argb_hardware/conflict_tables.hpp"

namespace halvex::argb_hardware {

// Each entry is appended as one element of the argument list after "stop --" and again after
// "disable --", in this order, with its case and any spaces as written; unlike processes, the
// entry that shares OpenRGB's name is stopped with no check of the internal server's pid.
const std::array<std::string_view, 49> CONFLICTING_SERVICES = {
    "EasyTuneEngineService", "GBTECService", "GvLedService", "RGBFusionService", "GigabyteUpdateService",
    "GigabyteManagementService", "GigaService", "AORUSLCDService", "GLedService", "SignalRgb.Service",
    "SignalRgbService", "Mystic_Light_Service", "LightKeeperService", "MSI_Center_Service",
    "MSI_Central_Service", "MSIDragonCenterService", "OneDCService", "OneDCHelper", "LEDKeeper2",
    "MSI.CentralServer", "LightingService", "ArmouryCrateControlInterface", "ArmouryCrate.Service",
    "AsusROGLSLService", "ROGLSLService", "AsusCertService", "AsusUpdateCheck", "AuraService",
    "CorsairService", "CueLLService", "CorsairLLAService", "CorsairGamingAudioConfig",
    "Corsair Device Control Service", "CorsairDeviceControlService", "Razer Synapse Service", "RzSDKService",
    "Razer Central Service", "Razer Chroma Stream Server", "NZXT CAM Service", "CAMService", "LianLiService",
    "L-Connect Service", "AsrPelHelper", "AsrPolychromeRGB", "TtRGBPlus", "TtPowerManagement",
    "EVGAPrecisionXService", "SteelSeriesEngine", "OpenRGB",
};

// Entries are kept lower-case because the matcher lowers only the process name, never the entry.
// Each must end in ".exe", since the matcher cuts the last four characters of every entry before
// comparing. An entry with spaces matches only a process name with the same spaces. The size in
// the type must equal the header's declaration.
const std::array<std::string_view, 83> CONFLICTING_PROCESSES = {
    "gcc.exe", "rgbfusion.exe", "rgbfusionrelease.exe", "gvledlib.exe", "gledapi.exe", "launchgcc.exe",
    "checkgccprocess.exe", "gccgpusensord.exe", "gccmbsensord.exe", "easytuneengineservice.exe", "spddump.exe",
    "cctwin.exe", "cpudump.exe", "cpumsrcmd.exe", "graphicscardengine.exe", "graphicscardenginestarter.exe",
    "killgraphicengine.exe", "procmgmt.exe", "oleddisplayservice.exe", "liquidsensord.exe", "iterhpgenpwr.exe",
    "yoda.exe", "gigabyteupdateserver.exe", "etsetupicc.exe", "amdryzenmastercmd.exe",
    "amdryzenmasterdrivercmd.exe", "gccsetuputil.exe", "signalrgb.exe", "signalrgbservice.exe",
    "signalrgblauncher.exe", "mystic_light_service.exe", "lightkeeperservice.exe", "ledkeeper2.exe",
    "msi.centralserver.exe", "msi.notifyserver.exe", "msi.terminalserver.exe", "msi.toastserver.exe",
    "msi_central_service.exe", "msicenter.exe", "mysticlight.exe", "dragoncenter.exe", "onedchelper.exe",
    "corsair device control service.exe", "lightingservice.exe", "armourycrate.exe",
    "armourycrate.usersessionhelper.exe", "armourysocketserver.exe", "aura.exe", "asusroglslservice.exe",
    "asuscertservice.exe", "aurawallpaperservice.exe", "atkexcomsvc.exe", "asussoftwaremanager.exe", "icue.exe",
    "cuellservice.exe", "icuedevicepluginhost.exe", "corsair.service.exe", "corsairgamingaudioconfig.exe",
    "corsairllaservice.exe", "razer synapse 3.exe", "razer synapse.exe", "razer synapse service.exe",
    "razer central.exe", "rzsdkserver.exe", "rzsdkservice.exe", "razersynapseserviceprocess.exe", "nzxt cam.exe",
    "nzxt cam service.exe", "cam.exe", "l-connect.exe", "l-connect 3.exe", "lianliservice.exe",
    "asrpolychromergb.exe", "asrrgbled.exe", "asrrgbledservice.exe", "precisionx_server.exe",
    "evga_precisionx.exe", "precisionx_x64.exe", "tt rgb plus.exe", "ttpowermanagement.exe", "steelseriesgg.exe",
    "steelseriesengine3.exe", "steelseriesengine3client.exe",
};

}  // namespace halvex::argb_hardware
