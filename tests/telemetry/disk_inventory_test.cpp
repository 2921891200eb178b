/*
 * These tests check how lsblk and smartctl output becomes physical-disk records, and how volumes
 * become placeholder and partition entries. physical_disks_from_inventory_json reads the element
 * JSON, filling defaults and derived sizes, and gives one generic disk for unusable text.
 * render_inventory_elements merges lsblk's list with each disk's smartctl answer into that element
 * JSON. query_physical_disks runs both tools, which here are shell scripts that print fixtures and
 * log their arguments. physical_disk_worker stores the list in a locked slot; when also given a
 * slot of smart answers, it keeps a sleeping disk's last health across inventories.
 */
#include "telemetry/disk_inventory.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixture_tree.hpp"

using namespace halvex::telemetry;
using halvex::platform::VolumeInfo;
using halvex::test::TempDir;

namespace {
// Volume sizes are given in bytes, so GiB multiples make the expected GB values whole.
constexpr std::uint64_t GiB = 1ull << 30;

// The whole fixture is read into a string. A file that cannot be opened gives an empty string.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(HALVEX_FIXTURES_DIR) + "/disk_inventory/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The script is written with a /bin/sh line and made executable, so its path can stand as a tool
// to run.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
    dir.write(name, "#!/bin/sh\n" + body);
    const std::string path = (dir.path() / name).string();
    ::chmod(path.c_str(), 0755);
    return path;
}

// Fake lsblk and smartctl that print the fixtures and record their arguments.
DiskInventoryTools fake_tools(const TempDir& dir, bool with_smartctl) {
    const std::string fx = std::string(HALVEX_FIXTURES_DIR) + "/disk_inventory/";
    DiskInventoryTools tools;
    // lsblk overwrites lsblk.args beside itself with its arguments, then prints the desktop
    // fixture whatever it was asked.
    tools.lsblk = script(dir, "lsblk", "echo \"$@\" > \"$(dirname \"$0\")/lsblk.args\"\ncat '" + fx + "lsblk_desktop.json'\n");
    // smartctl appends one line of arguments per call and treats its last argument as the device.
    // For sda it exits with status 4 after printing. Without smartctl, the path names a file that
    // is never created.
    tools.smartctl = with_smartctl ? script(dir, "smartctl",
                                            "echo \"$@\" >> \"$(dirname \"$0\")/smartctl.args\"\n"
                                            "for device; do :; done\n"  // the last argument
                                            "case \"$device\" in\n"
                                            "  /dev/nvme0n1) cat '" + fx + "smartctl_nvme0n1.json' ;;\n"
                                            "  /dev/sda) cat '" + fx + "smartctl_sda.json'; exit 4 ;;\n"
                                            "esac\n")
                                   : (dir.path() / "no-smartctl").string();
    return tools;
}
}  // namespace

TEST(DiskInventoryElements, DefaultsAndDerivedMembers) {
    auto disks = physical_disks_from_inventory_json(
        R"({"id":"3","name":"X","bus_type":"Nvme","size_bytes":1099511627776,"partitions":["/",7,"/home"]})");
    ASSERT_EQ(disks.size(), 1u);  // a single object is a list of one
    const auto& d = disks[0];
    EXPECT_EQ(d.id, "3");
    EXPECT_EQ(d.controller_type, "NVMe Controller (PCIe Gen3 x4)");
    EXPECT_EQ(d.media_type, "SSD");
    EXPECT_EQ(d.health_status, "Healthy");
    EXPECT_EQ(d.health_pct, 100u);
    EXPECT_EQ(d.size_gb, 1024.0);
    EXPECT_EQ(d.free_gb, 1024.0);
    EXPECT_EQ(d.used_gb, 0.0);
    EXPECT_EQ(d.partitions, (std::vector<std::string>{"/", "/home"}));
    EXPECT_EQ(d.firmware, "N/A");

    // A non-object entry becomes a defaulted disk whose id is its position, "0". An empty bus
    // still builds its controller name with a leading space. 1.5e9 in exponent form is not read as
    // a size.
    auto others = physical_disks_from_inventory_json(R"([5,{"name":"","bus_type":"","size_bytes":1.5e9}])");
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0].name, "Physical Disk");
    EXPECT_EQ(others[0].id, "0");
    EXPECT_EQ(others[0].bus_type, "SATA");
    EXPECT_EQ(others[1].name, "");  // an empty string is kept
    EXPECT_EQ(others[1].controller_type, " Storage Controller");
    EXPECT_EQ(others[1].size_gb, 0.0);  // exponent form
}

TEST(DiskInventoryElements, ControllerTable) {
    struct Case { const char* bus; const char* controller; };
    // Known buses match regardless of case. Any other bus is put in front of " Storage
    // Controller".
    for (const Case& c : {Case{"NVMe", "NVMe Controller (PCIe Gen3 x4)"}, Case{"sata", "SATA III 6Gb/s AHCI Controller"},
                          Case{"SCSI", "SCSI Storage Controller"}, Case{"Usb", "USB Mass Storage Controller"},
                          Case{"Virtual", "Virtual Storage Controller"}, Case{"", " Storage Controller"}})
        EXPECT_EQ(controller_type_for_bus(c.bus), c.controller) << c.bus;
}

TEST(DiskInventoryElements, HealthRules) {
    struct Case { const char* element; std::uint32_t health; };
    // A whole wear_pct gives 100 minus wear, never below 1, and outranks the status: 3 with
    // "Warning" gives 97. 2.5 is not used. Without wear, "Healthy" loses one per error (3 + 2
    // gives 95) and stays at 60 at 100 errors. "Warning" gives 65, and either unhealthy form gives
    // 30.
    for (const Case& c : {Case{R"({"wear_pct":0})", 100}, Case{R"({"wear_pct":100})", 1}, Case{R"({"wear_pct":130})", 1},
                          Case{R"({"wear_pct":3,"health_status":"Warning"})", 97},
                          Case{R"({"health_status":"Healthy","read_errors":3,"write_errors":2})", 95},
                          Case{R"({"health_status":"healthy","read_errors":100})", 60},
                          Case{R"({"health_status":"Warning"})", 65}, Case{R"({"health_status":"Unhealthy"})", 30},
                          Case{R"({"health_status":"Not healthy"})", 30}, Case{R"({"wear_pct":2.5})", 100}})
        EXPECT_EQ(physical_disks_from_inventory_json(c.element)[0].health_pct, c.health) << c.element;
}

TEST(DiskInventoryElements, FallbackForNothingUsable) {
    // Nesting 200000 levels deep must yield the fallback like any other unusable text, without
    // failing the parse call.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    for (const std::string& text : {std::string(""), std::string("not json"), std::string("[]"), std::string("42"),
                                   std::string("null"), deep}) {
        auto disks = physical_disks_from_inventory_json(text);
        ASSERT_EQ(disks.size(), 1u) << text.substr(0, 40);
        EXPECT_EQ(disks[0].name, "Physical System Storage");
        EXPECT_EQ(disks[0].controller_type, "Storage Controller");
        EXPECT_EQ(disks[0].size_gb, 512.0);
        EXPECT_EQ(disks[0].partitions, std::vector<std::string>{"/"});
        EXPECT_EQ(disks[0].firmware, "Generic FW");
    }
}

TEST(DiskInventoryRender, LsblkAndSmartctlGiveTheElementShape) {
    const std::string elements = render_inventory_elements(
        fixture("lsblk_desktop.json"),
        {{"nvme0n1", fixture("smartctl_nvme0n1.json")}, {"sda", fixture("smartctl_sda.json")}});
    // sda comes first, as in lsblk's list. Values smartctl lacks are written as null. Partitions
    // come from the mount points, a space in one included.
    EXPECT_EQ(elements,
              R"([{"id":"sda","name":"WDC WD10EZEX-08WN4A0","media_type":"HDD","bus_type":"SATA",)"
              R"("health_status":"Unhealthy","operational_status":"OK","size_bytes":1000204886016,)"
              R"("partitions":["/mnt/Data Disk"],"wear_pct":null,"read_errors":0,"write_errors":0,"temp_c":null,)"
              R"("firmware":"01.01A01","serial_number":"WD-WCC6Y0AB1234"},)"
              R"({"id":"nvme0n1","name":"Samsung SSD 970 EVO Plus 1TB","media_type":"SSD","bus_type":"NVMe",)"
              R"("health_status":"Healthy","operational_status":"OK","size_bytes":1000204886016,)"
              R"("partitions":["/boot/efi","/","/var/lib/docker/bind"],"wear_pct":3,"read_errors":0,)"
              R"("write_errors":0,"temp_c":38,"firmware":"2B2QEXM7","serial_number":"S4EWNX0R123456"}])");
    EXPECT_EQ(render_inventory_elements("garbage", {}), "[]");
    // A tool's output nested beyond reason is as unusable as garbage, whichever tool wrote it.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    EXPECT_EQ(render_inventory_elements(R"({"blockdevices":)" + deep + "}", {}), "[]");
    // So is one holding a NUL byte, where the JSON reader would stop and call the rest good.
    EXPECT_EQ(render_inventory_elements(fixture("lsblk_desktop.json") + '\0' + "{{{{", {}), "[]");
    // sda's answer is unusable here, yet sda stays listed and reads Healthy, as if it had not
    // answered.
    const std::string with_deep_smart = render_inventory_elements(fixture("lsblk_desktop.json"), {{"sda", deep}});
    EXPECT_NE(with_deep_smart.find(R"("id":"sda")"), std::string::npos);
    EXPECT_NE(with_deep_smart.find(R"("health_status":"Healthy")"), std::string::npos);
}

TEST(DiskInventoryQuery, RunsTheToolsAndParses) {
    TempDir dir;
    auto disks = query_physical_disks(fake_tools(dir, true));
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].health_pct, 30u);
    // 1000204886016 bytes / 2^30 = 931.51, kept to one decimal as 931.5.
    EXPECT_EQ(disks[0].size_gb, 931.5);
    EXPECT_EQ(disks[1].health_pct, 97u);
    EXPECT_EQ(disks[1].controller_type, "NVMe Controller (PCIe Gen3 x4)");
    std::ifstream args(dir.path() / "lsblk.args");
    std::string line;
    std::getline(args, line);
    EXPECT_EQ(line, "-J -b -o NAME,TYPE,SIZE,MODEL,SERIAL,REV,TRAN,ROTA,MOUNTPOINTS");
    std::ifstream smart_args(dir.path() / "smartctl.args");
    std::stringstream ss;
    ss << smart_args.rdbuf();
    // Never a disk's spin-up: smartctl leaves a disk in standby or sleep alone.
    EXPECT_EQ(ss.str(), "-j -a -n standby /dev/sda\n-j -a -n standby /dev/nvme0n1\n");
}

// With no smartctl to run, every disk keeps the defaults: health 100 and firmware "N/A".
TEST(DiskInventoryQuery, WithoutSmartctlEveryDiskReadsHealthy) {
    TempDir dir;
    auto disks = query_physical_disks(fake_tools(dir, false));
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].health_pct, 100u);
    EXPECT_EQ(disks[1].firmware, "N/A");
}

TEST(DiskInventoryQuery, MissingOrFailingLsblkGivesFallback) {
    TempDir dir;
    DiskInventoryTools missing{(dir.path() / "nothing").string(), ""};
    EXPECT_EQ(query_physical_disks(missing)[0].name, "Physical System Storage");
    // A nonzero exit discards lsblk's output even when it printed valid JSON.
    DiskInventoryTools failing{script(dir, "lsblk-fail", "echo '[{\"name\":\"x\"}]'\nexit 1\n"), ""};
    EXPECT_EQ(query_physical_disks(failing)[0].name, "Physical System Storage");
}

// smartctl answers without waking a sleeping disk: its exit status then has bit 1 set, and the
// disk keeps the health of its last answer, carried from one inventory to the next. Any other
// answer, whatever its other bits say of the disk, is a fresh reading.
TEST(DiskInventoryWorker, ADiskThatGivesNoReadingKeepsItsLastAnswer) {
    const std::string fx = std::string(HALVEX_FIXTURES_DIR) + "/disk_inventory/";
    const std::string passing = R"({"smart_status":{"passed":true}})";
    struct Case {
        const char* what;
        std::string answer;  // sda's JSON in the second inventory
        std::string status;  // its exit status, or "kill"
        std::string health_status;
        std::uint32_t health_pct;
    };
    const std::vector<Case> cases = {
        {"in standby", fixture("smartctl_standby.json"), "2", "Unhealthy", 30},
        {"not opened, more bits set", R"({"smartctl":{"exit_status":6}})", "6", "Unhealthy", 30},
        {"ended by a signal", passing, "kill", "Unhealthy", 30},
        {"awake and passing", passing, "0", "Healthy", 100},
        {"awake, errors in its log", passing, "64", "Healthy", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh folder and fresh slots, so no answer leaks in from an earlier
        // case.
        TempDir dir;
        DiskInventoryTools tools = fake_tools(dir, true);
        // sda answers what its files say; the NVMe disk its fixture.
        tools.smartctl = script(dir, "smartctl-by-file",
                                "d=\"$(dirname \"$0\")\"\n"
                                "for device; do :; done\n"
                                "name=\"${device#/dev/}\"\n"
                                "if [ \"$name\" = nvme0n1 ]; then cat '" + fx + "smartctl_nvme0n1.json'; exit 0; fi\n"
                                "cat \"$d/$name.json\"\n"
                                "status=\"$(cat \"$d/$name.status\")\"\n"
                                "[ \"$status\" = kill ] && kill -9 $$\n"
                                "exit \"$status\"\n");
        // Both slots outlive the three inventories. The smart slot is what carries sda's last
        // answer from one run to the next.
        auto slot = make_physical_disk_slot();
        auto smart = make_smart_answers_slot();
        // Each call runs one full inventory and then copies entry 0, which is sda, while holding
        // the slot's lock.
        auto sda_after_inventory = [&] {
            physical_disk_worker(slot, tools, smart);
            auto lock = slot->lock();
            return (**lock)[0];
        };
        // Asleep from the start: no answer yet, the disk reads healthy.
        dir.write("sda.json", fixture("smartctl_standby.json"));
        dir.write("sda.status", "2");
        EXPECT_EQ(sda_after_inventory().health_status, "Healthy");
        // Awake: failing (bit 2 of the status: a command failed), read as such.
        dir.write("sda.json", fixture("smartctl_sda.json"));
        dir.write("sda.status", "4");
        EXPECT_EQ(sda_after_inventory().health_pct, 30u);
        // Statuses 2 and 6 have bit 1 set and so keep the last Unhealthy 30, as does a killed
        // process. 0 and 64 are fresh readings and show the passing answer as Healthy 100.
        dir.write("sda.json", c.answer);
        dir.write("sda.status", c.status);
        const PhysicalDiskTelemetry sda = sda_after_inventory();
        EXPECT_EQ(sda.health_status, c.health_status);
        EXPECT_EQ(sda.health_pct, c.health_pct);
    }
}

TEST(DiskInventoryWorker, StoresItsListInTheSlot) {
    TempDir dir;
    auto slot = make_physical_disk_slot();
    // The worker runs here without a smart-answers slot and still fills the slot with both disks.
    physical_disk_worker(slot, fake_tools(dir, false));
    auto lock = slot->lock();
    ASSERT_TRUE(lock->has_value());
    EXPECT_EQ((*lock)->size(), 2u);
}

TEST(PlaceholderDisk, FromVolume) {
    // The drive's letter loses its colon and backslash to become the partition "C". 25 free of 100
    // GiB gives 75 used and 75 percent, and the id is the given index.
    auto d = placeholder_physical_disk(VolumeInfo{"C:\\", "System", 100 * GiB, 25 * GiB, std::nullopt}, 0);
    EXPECT_EQ(d.id, "0");
    EXPECT_EQ(d.name, "Storage Volume (C:\\)");
    EXPECT_EQ(d.partitions, std::vector<std::string>{"C"});
    EXPECT_EQ(d.size_gb, 100.0);
    EXPECT_EQ(d.free_gb, 25.0);
    EXPECT_EQ(d.used_gb, 75.0);
    EXPECT_EQ(d.use_pct, 75.0f);
    EXPECT_EQ(d.firmware, "Scanning...");
    // A zero-size volume gives 0 percent used rather than a division by zero.
    auto root = placeholder_physical_disk(VolumeInfo{"/", "/dev/vda", 0, 0, std::nullopt}, 2);
    EXPECT_EQ(root.id, "2");
    EXPECT_EQ(root.partitions, std::vector<std::string>{"/"});
    EXPECT_EQ(root.use_pct, 0.0f);
}

TEST(PartitionEntry, DiskByExactMountPoint) {
    std::vector<PhysicalDiskTelemetry> disks(2);
    disks[0].name = "Root disk";
    disks[0].firmware = "R1";
    disks[0].bus_type = "NVMe";
    disks[0].partitions = {"/"};
    disks[1].name = "Data disk";
    disks[1].firmware = "D1";
    disks[1].bus_type = "SATA";
    disks[1].partitions = {"/mnt/data"};
    // Disks match on the whole mount point, not on a prefix. A volume with no matching disk gets
    // the generic names, and 1 of 3 GiB used rounds to 33.3 percent.
    auto data = partition_entry(VolumeInfo{"/mnt/data", "/dev/sda1", 1000 * GiB, 400 * GiB, std::nullopt}, disks);
    EXPECT_EQ(data.physical_device, "Data disk");  // not the "/" disk, though "/" begins the path
    EXPECT_EQ(data.used_gb, 600.0);
    EXPECT_EQ(data.total_gb, 1000.0);
    EXPECT_EQ(data.use_pct, 60.0f);
    auto other = partition_entry(VolumeInfo{"/srv", "/dev/sdb1", 3 * GiB, 2 * GiB, std::nullopt}, disks);
    EXPECT_EQ(other.physical_device, "Physical Storage Device");
    EXPECT_EQ(other.firmware, "Standard Firmware");
    EXPECT_EQ(other.bus_type, "Storage");
    EXPECT_EQ(other.use_pct, 33.3f);
    auto empty = partition_entry(VolumeInfo{"/", "/dev/x", 0, 0, std::nullopt}, disks);
    EXPECT_EQ(empty.use_pct, 0.0f);
    EXPECT_EQ(empty.used_gb, 0.0);
    EXPECT_EQ(empty.physical_device, "Root disk");
}
