// User presets: record layouts, loading, the folder tree, saving, deleting and
// starting an acquisition from a preset on the simulated instrument.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>

#include "acquisition/RunControl.h"
#include "device/sim/SimInstrument.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "storage/Presets.h"
#include "support/FakePort.h"
#include "support/ScriptedUi.h"
#include "support/SimChain.h"
#include "support/TempFolder.h"

using namespace tarvex;
using namespace tarvex::test;
namespace fs = std::filesystem;

namespace {

using Engine = SimChain;

// The result is PRESET_RECORD_BYTES long and holds just the fixed record. A test that needs a
// settings blob appends it and sets settingsSize to match; one that needs a truncated file shrinks
// the vector.
std::vector<uint8_t> Encoded(const UserPresetRecord& r) {
    std::vector<uint8_t> bytes(PRESET_RECORD_BYTES);
    r.Encode(bytes.data());
    return bytes;
}

// Parent folders are created first because opening an output stream does not create them. The
// stream is a temporary, so it is flushed and closed at the end of its statement and the bytes are
// on disk before the caller loads the file. An existing file is replaced.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty vector, so a size check on the result also catches a
// missing file.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The values are chosen to expose encoding mistakes: a negative position shows the sign and byte
// order, the three colour bytes differ from each other, and input has bit 3 set (10 = 8 + 2), the
// bit that marks a channel as off.
PresetChannelRecord SampleChannel() {
    PresetChannelRecord c;
    c.input = 10; // input 2, off
    c.dividerCode = 3;
    c.gain = 5;
    c.position = -40;
    c.inverted = 1;
    c.colour = 0x00112233;
    c.SetName("Rail");
    return c;
}

// The entries' order is kept, so comparing the result checks the sorting as well as the contents.
std::vector<std::string> Titles(const std::vector<PresetEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.title);
    return out;
}

// Points the user and program folders at a temporary tree by way of environment variables and puts
// the old values back afterwards. Tests that read or write preset files need this fixture; pure
// record and channel tests use plain TEST.
class Presets : public ::testing::Test {
protected:
    void SetUp() override {
        // The last character, the trailing separator, is dropped so that the paths built below do
        // not contain a double slash. Several tests compare paths as strings, where "a//b" and
        // "a/b" would differ.
        root_ = tmp_.path.substr(0, tmp_.path.size() - 1);
        data_ = root_ + "/data/";
        home_ = root_ + "/home/";
        fs::create_directories(data_);
        fs::create_directories(home_);
        Save("XDG_DATA_HOME", data_);
        Save("TARVEX_HOME", home_);
    }
    // Runs before the members are destroyed, so the variables stop naming the temporary folder
    // while tmp_ still exists. A variable that was unset before is removed again rather than left
    // as an empty string.
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value.second)
                setenv(name.c_str(), value.first.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    // Call it once per variable in a test: a second call for the same name would record the test's
    // own value as the old one, and TearDown would then restore that.
    void Save(const std::string& name, const std::string& value) {
        // The old text is copied into saved_ before setenv runs, because setenv may invalidate the
        // pointer that getenv returned. The flag in the pair tells an unset variable from one set
        // to an empty string.
        const char* old = std::getenv(name.c_str());
        saved_[name] = {old ? old : "", old != nullptr};
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::string User() const { return UserPresetsFolder(); }
    std::string Shipped() const { return ShippedPresetsFolder(); }

    tarvex::test::TempFolder tmp_{"tarvex-presets"};
    std::string root_, data_, home_;
    std::map<std::string, std::pair<std::string, bool>> saved_;
};

} // namespace

// ---------------------------------------------------------------------------
// Records

TEST(PresetRecord, ChannelRecordBytes) {
    uint8_t out[PRESET_CHANNEL_BYTES];
    SampleChannel().Encode(out);
    // Multi-byte fields are little-endian: -40 is 0xFFD8 and is stored as D8 FF, and colour
    // 0x00112233 as 33 22 11 00. The name starts at byte 10, after 1 + 1 + 1 + 2 + 1 + 4 bytes.
    const uint8_t head[14] = {0x0A, 0x03, 0x05, 0xD8, 0xFF, 0x01, 0x33, 0x22, 0x11, 0x00, 'R', 'a', 'i', 'l'};
    EXPECT_EQ(0, std::memcmp(out, head, sizeof head));
    for (size_t i = 14; i < PRESET_CHANNEL_BYTES; ++i) EXPECT_EQ(out[i], 0) << i;

    const PresetChannelRecord back = PresetChannelRecord::Decode(out);
    EXPECT_EQ(back.position, -40);
    EXPECT_EQ(back.colour, 0x00112233u);
    EXPECT_EQ(back.Name(), "Rail");
    // A name of 64 characters fills the field without a terminator.
    PresetChannelRecord full;
    full.SetName(std::string(70, 'x'));
    full.Encode(out);
    // Byte 73 is the last of the record (10 + 64 - 1). Decoding must therefore stop at the field's
    // end and not search for a NUL, which here would run on past the record.
    EXPECT_EQ(out[73], 'x');
    EXPECT_EQ(PresetChannelRecord::Decode(out).Name(), std::string(64, 'x'));
}

TEST(PresetRecord, RecordOffsets) {
    UserPresetRecord r;
    // The low bits carry step 5; 0x20 and 0x8000 are the two flags.
    r.mode = 0x8025; // step 5, software divider, digital
    r.channelCount = 8;
    r.syncControl = 0x13;
    r.syncLevel = -300;
    r.syncDelay = -70000;
    r.averaging = 1;
    // Only the last channel is filled, so a wrong record stride shows up both in channel 0, which
    // must stay zero, and at offset 17 + 7 * 74 = 535.
    r.SetChannel(7, SampleChannel());
    r.triggerAtRight = 0xFF;
    r.SetPluginPath("ignition/libtest.so");
    r.settingsSize = 32;
    const std::vector<uint8_t> b = Encoded(r);

    // The offsets leave no gaps, so the fields are packed without alignment padding. The channel
    // block ends at 17 + 8 * 74 = 609, the 128-byte path runs from 610 to 737, and the two size
    // bytes at 738 complete the 740. Negative values are two's complement: -300 is 0xFED4, and
    // -70000 is 0xFFFEEE90.
    const std::vector<std::pair<size_t, std::vector<uint8_t>>> expected = {
        {0, {0x55, 0x50}},
        {2, {0x25, 0x80}},
        {4, {0x08}},
        {5, {0x13, 0x00}},
        {7, {0xD4, 0xFE}},
        {9, {0x90, 0xEE, 0xFE, 0xFF}},
        {13, {0x01, 0x00, 0x00, 0x00}},
        {17, std::vector<uint8_t>(74, 0)},            // channel 0 untouched
        {17 + 7 * 74, {0x0A, 0x03, 0x05, 0xD8, 0xFF}}, // channel 7
        {609, {0xFF, 'i', 'g', 'n'}},
        {610 + 19, std::vector<uint8_t>(109, 0)},      // path NUL-padded
        {738, {0x20, 0x00}},
    };
    for (const auto& [offset, bytes] : expected)
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), b.begin() + long(offset))) << "offset " << offset;

    const UserPresetRecord back = UserPresetRecord::Decode(b.data());
    // Comparing the re-encoded bytes covers the fields that have no check of their own below.
    EXPECT_EQ(Encoded(back), b);
    EXPECT_EQ(back.Step(), 5);
    EXPECT_TRUE(back.SoftwareDivider());
    EXPECT_TRUE(back.Digital());
    // 0x13 splits into channel 3 in the low four bits and the falling-edge flag in bit 4.
    EXPECT_EQ(back.SyncChannel(), 3);
    EXPECT_TRUE(back.SyncFalling());
    EXPECT_EQ(back.PluginPath(), "ignition/libtest.so");

    // The path field keeps a terminator.
    r.SetPluginPath(std::string(200, 'p'));
    // 127 characters and a NUL fill the 128-byte field. This differs from a channel name, which
    // may use its whole field without one.
    EXPECT_EQ(r.PluginPath().size(), 127u);
}

// ---------------------------------------------------------------------------
// Load

TEST_F(Presets, LoadChecksSizeSignatureAndCount) {
    UserPresetRecord valid;
    valid.channelCount = 2;
    struct Case {
        const char* what;
        size_t size;
        uint8_t channelCount;
        uint16_t signature;
        PresetLoadStatus status;
    };
    // 609 bytes is the shortest accepted file: it ends right after the channel block, so the
    // trigger flag, plug-in path and settings size are absent and read as zero. One byte less cuts
    // into the last channel. Only 2, 4 and 8 channels are loaded in these tests; 3 and 0 are
    // rejected.
    const Case cases[] = {
        {"608 bytes", 608, 2, PRESET_SIGNATURE, PresetLoadStatus::Invalid},
        {"609 bytes", 609, 2, PRESET_SIGNATURE, PresetLoadStatus::Loaded},
        {"full record", 740, 8, PRESET_SIGNATURE, PresetLoadStatus::Loaded},
        {"three channels", 740, 3, PRESET_SIGNATURE, PresetLoadStatus::Invalid},
        {"no channels", 740, 0, PRESET_SIGNATURE, PresetLoadStatus::Invalid},
        {"wave file signature", 740, 2, 0x574D, PresetLoadStatus::Invalid},
    };
    for (const Case& c : cases) {
        UserPresetRecord r = valid;
        r.channelCount = c.channelCount;
        r.signature = c.signature;
        r.triggerAtRight = 0xFF;
        r.settingsSize = 4; // beyond 609 bytes this reads as zero
        std::vector<uint8_t> bytes = Encoded(r);
        // Resizing only ever shortens here, since Encoded gives 740 bytes. At 609 it cuts off the
        // trigger byte at offset 609 and the size at 738, although both were set above.
        bytes.resize(c.size);
        const std::string path = User() + "case.upf";
        WriteFile(path, bytes);
        RecordingNotice notice;
        const PresetLoadResult res = LoadUserPreset(path, &notice);
        EXPECT_EQ(res.status, c.status) << c.what;
        if (c.status == PresetLoadStatus::Invalid) {
            // A bad file is reported exactly once. A file that cannot be opened, tested below, is
            // reported only through the status, so callers have to check the status and not rely
            // on the notice.
            EXPECT_EQ(notice.ids, std::vector<unsigned>{IDS_INVALID_PRESET}) << c.what;
        } else {
            EXPECT_TRUE(notice.ids.empty()) << c.what;
            EXPECT_EQ(res.record.channelCount, c.channelCount);
            EXPECT_EQ(res.record.triggerAtRight, c.size > 609 ? 0xFF : 0) << c.what;
            EXPECT_TRUE(res.settings.empty()) << c.what; // 740 bytes: the blob is missing
        }
    }

    RecordingNotice notice;
    EXPECT_EQ(LoadUserPreset(User() + "missing.upf", &notice).status, PresetLoadStatus::NotOpened);
    // A folder may carry the preset extension. It must count as not opened rather than as an
    // empty, invalid file, which would bring up the notice.
    fs::create_directories(User() + "dir.upf");
    EXPECT_EQ(LoadUserPreset(User() + "dir.upf", &notice).status, PresetLoadStatus::NotOpened);
    EXPECT_TRUE(notice.ids.empty());
}

TEST_F(Presets, LoadReadsTheBlobOnlyWhenWhole) {
    UserPresetRecord r;
    r.settingsSize = 4;
    std::vector<uint8_t> bytes = Encoded(r);
    // Five bytes follow a record that announces four. The fifth is ignored: the length comes from
    // settingsSize, not from the file size.
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
    WriteFile(User() + "blob.upf", bytes);
    EXPECT_EQ(LoadUserPreset(User() + "blob.upf", nullptr).settings, (std::vector<uint8_t>{1, 2, 3, 4}));

    // Now three of the four announced bytes remain. A partial blob is dropped whole, yet the
    // preset still loads, because the record itself is complete.
    bytes.resize(PRESET_RECORD_BYTES + 3);
    WriteFile(User() + "short.upf", bytes);
    const PresetLoadResult res = LoadUserPreset(User() + "short.upf", nullptr);
    EXPECT_EQ(res.status, PresetLoadStatus::Loaded);
    EXPECT_TRUE(res.settings.empty());
}

// ---------------------------------------------------------------------------
// Channels to and from the scope object

TEST(PresetChannels, FillAndApplyRoundTrip) {
    MemorySettingsStore profile;
    CScopeWnd from(&profile, nullptr);
    from.channelCount = 8;
    for (int i = 0; i < 8; ++i) {
        // Channels show the inputs in reverse order, so channel and input numbers differ
        // everywhere and mixing them up is noticed. Adding 8 switches channel 6 off while keeping
        // its input 1.
        from.Access(1, i, (7 - i) + (i == 6 ? 8 : 0));
        from.Access(3, i, -40 + i);
        // The remainder keeps every gain within 0 to 6, the range that survives applying; channel
        // 7 wraps round to 0.
        from.Access(5, i, i % 7);
        from.Access(8, i, 0x00102030 + i);
        const std::string name = "Ch" + std::to_string(i);
        from.Access(10, i, reinterpret_cast<intptr_t>(name.c_str()));
    }
    from.Access(28, 1, 1);
    from.Access(28, 5, 1);
    // Dividers belong to inputs, not channels. Channel 1 shows input 7 - 1 = 6 and channel 5 shows
    // input 2, so the block must look each divider up through the channel's input.
    from.inputDivider[6] = 100; // shown by channel 1
    from.inputDivider[2] = 10000; // shown by channel 5

    uint8_t block[PRESET_CHANNEL_BLOCK_BYTES];
    FillPresetChannels(from, block);
    UserPresetRecord r;
    std::memcpy(r.channels.data(), block, sizeof block);
    EXPECT_EQ(r.Channel(6).input, 1 + 8);
    EXPECT_EQ(r.Channel(0).colour, 0x00102030u); // COLORREF, red in the low byte
    EXPECT_EQ(r.Channel(1).dividerCode, 3);
    EXPECT_EQ(r.Channel(0).position, -40);

    // The receiving scope shows the same inputs, as the start sets them.
    CScopeWnd to(&profile, nullptr);
    to.channelCount = 8;
    // This has to come before ApplyPresetChannels: the divider of a channel is stored under the
    // input it shows, so with other inputs selected the 100 and 10000 would not end up at inputs 6
    // and 2.
    for (int i = 0; i < 8; ++i) to.Access(1, i, from.Access(0, i, 0));
    ApplyPresetChannels(to, block);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(to.channelPosition[i], -40 + i);
        EXPECT_EQ(to.channelGain[i], i % 7);
        EXPECT_EQ(to.Access(7, i, 0), 0x00102030 + i);
        EXPECT_STREQ(to.channelName[i].data(), ("Ch" + std::to_string(i)).c_str());
    }
    // The mask has one bit per channel: channels 1 and 5 give 0x22.
    EXPECT_EQ(to.invertMask.load(), (1u << 1) | (1u << 5));
    EXPECT_EQ(to.inputDivider[6].load(), 100);
    EXPECT_EQ(to.inputDivider[2].load(), 10000);

    // Channels from the count on, and an all-zero block, change nothing.
    CScopeWnd two(&profile, nullptr);
    two.channelCount = 2;
    ApplyPresetChannels(two, block);
    // Channel 1 is below the count of 2 and takes -40 + 1 = -39. Channel 2 has data in the block
    // too, but keeps its position 0 and its default name.
    EXPECT_EQ(two.channelPosition[1], -39);
    EXPECT_EQ(two.channelPosition[2], 0);
    EXPECT_STREQ(two.channelName[2].data(), "None");
    const uint8_t zeros[PRESET_CHANNEL_BLOCK_BYTES] = {};
    // Read literally, zeros would move channel 0 from -40 to 0 and clear the invert mask. The
    // block is taken as "no channel settings" instead.
    ApplyPresetChannels(to, zeros);
    EXPECT_EQ(to.channelPosition[0], -40);
    EXPECT_EQ(to.invertMask.load(), (1u << 1) | (1u << 5));
}

TEST(PresetChannels, GainOutOfRangeIsClamped) {
    MemorySettingsStore profile;
    CScopeWnd scope(&profile, nullptr);
    UserPresetRecord r;
    PresetChannelRecord c = SampleChannel();
    c.gain = 200;
    // INT16_MIN is the one 16-bit value without a positive counterpart. It becomes -32767, which
    // keeps the range symmetric, while the gain of 200 drops to the top value 6.
    c.position = INT16_MIN;
    r.SetChannel(0, c);
    ApplyPresetChannels(scope, r.channels.data());
    EXPECT_EQ(scope.channelGain[0], 6);
    EXPECT_EQ(scope.channelPosition[0], -32767);
}

// ---------------------------------------------------------------------------
// Tree, save, delete

TEST_F(Presets, TreeMergesFoldersAndRemovesEmptyLocations) {
    const std::vector<uint8_t> preset = Encoded(UserPresetRecord{});
    // The files cover one rule each: the extension matches in either case, other files and
    // temporary files are skipped, and a user preset takes the place of a shipped one with the
    // same location and name.
    WriteFile(User() + "Cars/Engine.upf", preset);
    WriteFile(User() + "Cars/bus.UPF", preset);
    WriteFile(User() + "Top.upf", preset);
    WriteFile(User() + "Other/notes.txt", {1});
    WriteFile(User() + "Cars/.Engine.upf.tmp", preset);
    fs::create_directories(User() + "Empty");
    WriteFile(Shipped() + "Cars/Engine.upf", preset); // hidden by the user's own
    WriteFile(Shipped() + "Cars/Truck.upf", preset);
    fs::create_directories(Shipped() + "Spare");
    WriteFile(home_ + "Demo.upf", preset);
    WriteFile(home_ + "readme.txt", {1});

    const PresetTree tree = BuildPresetTree();
    // Other, Empty and Spare hold no presets and so yield no folder. Being left out of the tree is
    // separate from being removed from disk, which is checked further down.
    ASSERT_EQ(tree.folders.size(), 1u);
    EXPECT_EQ(tree.folders[0].name, "Cars");
    const auto& cars = tree.folders[0].presets;
    // Sorting ignores case: in plain byte order "Engine" would come before "bus". User and shipped
    // entries are sorted together in one list.
    EXPECT_EQ(Titles(cars), (std::vector<std::string>{"bus", "Engine", "Truck"}));
    EXPECT_FALSE(cars[1].ReadOnly());
    EXPECT_EQ(cars[1].filePath, User() + "Cars/Engine.upf");
    EXPECT_TRUE(cars[2].ReadOnly());
    EXPECT_EQ(cars[2].Reference(), "Presets/Cars/Truck");

    // Top-level entries come from two places, the program folder itself and the user's presets
    // folder. Number() and the "Presets/" prefix of Reference() tell them apart.
    EXPECT_EQ(Titles(tree.presets), (std::vector<std::string>{"Demo", "Top"}));
    EXPECT_EQ(tree.presets[0].Number(), -1);
    EXPECT_EQ(tree.presets[0].Reference(), "Demo");
    EXPECT_EQ(tree.presets[1].Number(), 0);
    EXPECT_EQ(tree.presets[1].Reference(), "Presets/Top");

    // Building the tree has a side effect: an empty user location is deleted. Other survives
    // because it still contains a file, even though that file is not a preset.
    EXPECT_FALSE(fs::exists(User() + "Empty"));
    EXPECT_TRUE(fs::exists(User() + "Other/notes.txt"));
    EXPECT_TRUE(fs::exists(Shipped() + "Spare")); // the program's folder is never changed

    // The shipped presets load but cannot be deleted.
    EXPECT_EQ(LoadUserPreset(cars[2].filePath, nullptr).status, PresetLoadStatus::Loaded);
    YesUi ui;
    EXPECT_EQ(DeleteUserPreset(cars[2].filePath, ui), PresetDeleteStatus::Refused);
    EXPECT_EQ(DeleteUserPreset(tree.presets[0].filePath, ui), PresetDeleteStatus::Refused);
    // The refusal comes before the question, so the user is not asked to confirm a deletion that
    // cannot happen.
    EXPECT_TRUE(ui.asked.empty());
    EXPECT_TRUE(fs::exists(cars[2].filePath));
}

TEST_F(Presets, SaveCreatesLocationAndAsksBeforeOverwriting) {
    Engine e;
    e.scope.channelCount = 2;
    // The selectors come in pairs: 3 sets a channel's position, 12 the sync channel, 16 the
    // falling edge, 14 the level and 18 the delay. Channel 1 with the falling edge is saved as
    // 0x11.
    e.scope.Access(3, 0, -40);
    e.scope.Access(12, 0, 1);
    e.scope.Access(16, 0, 1);
    e.scope.Access(14, 0, -250);
    e.scope.Access(18, 0, 1234);
    e.scope.averaging = 0;

    YesUi ui;
    ui.names = {{"", "Cars"}, {"Engine", "Cars"}}; // an empty name asks again
    PresetSaveInput input;
    // The reference is split for the dialog's first proposal: "Presets/" is dropped, "Trucks"
    // becomes the location and "Old" the name.
    input.presetName = "Presets/Trucks/Old";
    input.triggerAtRight = true;
    input.pluginPath = "ignition/libtest.so";
    input.pluginSettings = {9, 8, 7};
    const PresetSaveResult res = SaveUserPreset(e.run, e.scope, ui, input);
    ASSERT_EQ(res.status, PresetSaveStatus::Saved);
    ASSERT_EQ(ui.proposals.size(), 2u);
    EXPECT_EQ(ui.proposals[0].name, "Old");
    EXPECT_EQ(ui.proposals[0].location, "Trucks");
    const std::string path = User() + "Cars/Engine.upf";
    EXPECT_EQ(res.entry.filePath, path);
    EXPECT_TRUE(ui.asked.empty());

    const PresetLoadResult back = LoadUserPreset(path, nullptr);
    ASSERT_EQ(back.status, PresetLoadStatus::Loaded);
    EXPECT_EQ(back.record.channelCount, 2);
    EXPECT_EQ(back.record.syncControl, 0x11);
    EXPECT_EQ(back.record.syncLevel, -250);
    EXPECT_EQ(back.record.syncDelay, 1234);
    EXPECT_EQ(back.record.averaging, 0);
    EXPECT_EQ(back.record.triggerAtRight, 0xFF);
    EXPECT_EQ(back.record.Channel(0).position, -40);
    EXPECT_EQ(back.record.PluginPath(), "ignition/libtest.so");
    EXPECT_EQ(back.settings, input.pluginSettings);

    const PresetTree tree = BuildPresetTree();
    ASSERT_EQ(tree.folders.size(), 1u);
    EXPECT_EQ(tree.folders[0].name, "Cars");
    EXPECT_EQ(Titles(tree.folders[0].presets), std::vector<std::string>{"Engine"});

    // The file exists: No keeps it, Yes replaces it; no temporary file stays.
    e.scope.Access(3, 0, 77);
    ui.answer = Answer::No;
    ui.names = {{"Engine", "Cars"}};
    EXPECT_EQ(SaveUserPreset(e.run, e.scope, ui, {}).status, PresetSaveStatus::Declined);
    EXPECT_EQ(LoadUserPreset(path, nullptr).record.Channel(0).position, -40);
    ui.answer = Answer::Yes;
    ui.names = {{"Engine", "Cars"}};
    EXPECT_EQ(SaveUserPreset(e.run, e.scope, ui, {}).status, PresetSaveStatus::Saved);
    EXPECT_EQ(ui.asked, (std::vector<unsigned>{IDS_PRESET_EXISTS, IDS_PRESET_EXISTS}));
    EXPECT_EQ(ui.offered, std::vector<std::string>{"Cars"});
    // The first save had a three-byte blob and this one has none, so exactly 740 bytes proves that
    // nothing of the old file was left behind.
    EXPECT_EQ(ReadFile(path).size(), PRESET_RECORD_BYTES);
    EXPECT_EQ(LoadUserPreset(path, nullptr).record.Channel(0).position, 77);
    EXPECT_EQ(std::distance(fs::directory_iterator(User() + "Cars"), fs::directory_iterator()), 1);

    // Cancelling the dialog saves nothing.
    ui.names = {{"Other", "", false}};
    EXPECT_EQ(SaveUserPreset(e.run, e.scope, ui, {}).status, PresetSaveStatus::Cancelled);
}

TEST_F(Presets, NamesCannotLeaveThePresetsFolder) {
    Engine e;
    const std::string outside = root_ + "/outside";
    fs::create_directories(outside);
    fs::create_directories(User());
    fs::create_directory_symlink(outside, User() + "Link");

    // Unlike an empty name, which brings the dialog back, these end the save at once. The string
    // with the NUL needs its explicit length, since it would otherwise be cut to the valid name
    // "nul".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../evil", ""}, {"..", ""}, {".", ""}, {".hidden", ""}, {"a/b", ""}, {"a\\b", ""},
        {"tab\tname", ""}, {std::string("nul\0x", 5), ""}, {"ok", ".."}, {"ok", "../x"},
        {"ok", "a/b"}, {"ok", ".git"}, {std::string(201, 'n'), ""},
    };
    for (const auto& [name, location] : cases) {
        YesUi ui;
        ui.names = {{name, location}};
        EXPECT_EQ(SaveUserPreset(e.run, e.scope, ui, {}).status, PresetSaveStatus::InvalidName)
            << name << " in " << location;
    }
    // A location that resolves outside (a link) is a file that cannot be
    // made there: the user is told (61221).
    YesUi linked;
    linked.names = {{"ok", "Link"}};
    EXPECT_EQ(SaveUserPreset(e.run, e.scope, linked, {}).status, PresetSaveStatus::Failed);
    EXPECT_EQ(linked.shown, std::vector<unsigned>{IDS_OVERWRITE_FAILED});
    EXPECT_TRUE(fs::is_empty(outside));
    // This is where "../evil" would have landed, one level above the presets folder. The location
    // "../x" would have created the folder checked next.
    EXPECT_FALSE(fs::exists(data_ + "Tarvex/evil.upf"));
    EXPECT_FALSE(fs::exists(data_ + "Tarvex/x"));
}

TEST_F(Presets, DeleteOnlyInsideTheUserFolder) {
    const std::vector<uint8_t> preset = Encoded(UserPresetRecord{});
    const std::string outside = root_ + "/outside/";
    WriteFile(User() + "Cars/Engine.upf", preset);
    WriteFile(data_ + "Tarvex/Loose.upf", preset);
    WriteFile(outside + "Target.upf", preset);
    fs::create_symlink(outside + "Target.upf", User() + "Linked.upf");
    fs::create_directory_symlink(outside, User() + "Away");
    WriteFile(User() + "Cars/Deep/Far.upf", preset);

    struct Case {
        std::string path;
        PresetDeleteStatus status;
    };
    // These cover ".." out of the folder, with and without a real subfolder in front, a linked
    // file, a linked folder, a preset two levels down and a missing file. Presets live at the top
    // or one location deep, so Deep/Far.upf is refused although it is inside the user folder.
    const Case refused[] = {
        {User() + "../Loose.upf", PresetDeleteStatus::Refused},
        {User() + "Cars/../../Loose.upf", PresetDeleteStatus::Refused},
        {User() + "Linked.upf", PresetDeleteStatus::Refused},
        {User() + "Away/Target.upf", PresetDeleteStatus::Refused},
        {User() + "Cars/Deep/Far.upf", PresetDeleteStatus::Refused},
        {User() + "Cars/missing.upf", PresetDeleteStatus::Refused},
    };
    for (const Case& c : refused) {
        YesUi ui;
        EXPECT_EQ(DeleteUserPreset(c.path, ui), c.status) << c.path;
        EXPECT_TRUE(ui.asked.empty()) << c.path;
    }
    EXPECT_TRUE(fs::exists(data_ + "Tarvex/Loose.upf"));
    EXPECT_TRUE(fs::exists(outside + "Target.upf"));

    YesUi ui;
    ui.answer = Answer::No;
    EXPECT_EQ(DeleteUserPreset(User() + "Cars/Engine.upf", ui), PresetDeleteStatus::Declined);
    EXPECT_TRUE(fs::exists(User() + "Cars/Engine.upf"));
    ui.answer = Answer::Yes;
    // The ".." here stays inside the user folder and the deletion goes through: what counts is
    // where the path leads, not whether it contains dots.
    EXPECT_EQ(DeleteUserPreset(User() + "Cars/../Cars/Engine.upf", ui), PresetDeleteStatus::Deleted);
    EXPECT_EQ(ui.asked, (std::vector<unsigned>{IDS_DELETE_PRESET_QUESTION, IDS_DELETE_PRESET_QUESTION}));
    EXPECT_FALSE(fs::exists(User() + "Cars/Engine.upf"));
}

// ---------------------------------------------------------------------------
// Starting from a preset on the simulated instrument

namespace {

// Each channel gets its own position, 0, -10, -20 and so on, so a test can tell which channel's
// settings arrived. The remaining channel fields come from SampleChannel. Averaging is set to 0
// explicitly so that its transfer can be checked.
UserPresetRecord StartRecord(bool digital, uint8_t count, int step, const uint8_t inputs[8],
                             uint16_t sync, int16_t level, int32_t delay) {
    UserPresetRecord r;
    r.mode = uint16_t(step | (digital ? PRESET_MODE_DIGITAL : 0));
    r.channelCount = count;
    r.syncControl = sync;
    r.syncLevel = level;
    r.syncDelay = delay;
    r.averaging = 0;
    for (int i = 0; i < 8; ++i) {
        PresetChannelRecord c = SampleChannel();
        c.input = inputs[i];
        c.position = int16_t(-10 * i);
        r.SetChannel(i, c);
    }
    return r;
}

} // namespace

TEST_F(Presets, StartFromPresetTakesTheSetUp) {
    struct Case {
        const char* what;
        bool digital;
        uint8_t count;
        int step;
        uint8_t inputs[8];
        uint16_t sync;
        uint32_t pluginFlags;
        int format;
        uint32_t channels;
    };
    // An input of 9 is input 1 switched off, and unused channels carry 8. In the sync values the
    // low digit is the channel and 0x10 the falling edge, so 0x02 means channel 2 on the rising
    // edge.
    const Case cases[] = {
        {"analog 2", false, 2, 5, {3, 1, 8, 8, 8, 8, 8, 8}, 0x11, 0, FORMAT_ANALOG12, 2},
        {"analog 4, one off", false, 4, 7, {7, 9, 0, 2, 8, 8, 8, 8}, 0x02, 0, FORMAT_ANALOG12, 4},
        {"digital 4", true, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}, 0x12, 0, FORMAT_LOGIC4, 4},
        {"digital 8, plug-in syncs", true, 8, 1, {0, 1, 2, 3, 4, 5, 6, 7}, 0x13, PLUGIN_FLAG_OWN_SYNC,
         FORMAT_LOGIC8, 8},
    };
    // One engine serves all cases without a stop in between, so from the second case on each start
    // happens while the previous acquisition is still running and must replace its set-up
    // completely.
    Engine e;
    // The start loads these; a plug-in that synchronizes by itself keeps them.
    for (const char* section : {"Synchro preset", "DSynchro preset"}) {
        e.profile.WriteInt(section, "Level", 5);
        e.profile.WriteInt(section, "Delay", 6);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UserPresetRecord r = StartRecord(c.digital, c.count, c.step, c.inputs, c.sync, -120, 300);
        PresetStartOptions options;
        options.pluginFlags = c.pluginFlags;
        const PresetStartResult res =
            StartFromPreset(e.run, e.scope, r, e.buffer.get(), LIVE_WINDOW_BYTES, options);
        ASSERT_EQ(res.status, PresetStartStatus::Started);
        EXPECT_TRUE(e.run.Running());
        EXPECT_EQ(e.run.Step(), c.step);
        EXPECT_EQ(e.scope.sampleFormat.load(), c.format);
        EXPECT_EQ(e.scope.channelCount.load(), c.channels);
        EXPECT_EQ(e.scope.averaging.load(), 0);
        // The last active channel is checked because it fails first if the count is applied too
        // late or too low: with 8 channels it is at -70.
        EXPECT_EQ(e.scope.channelPosition[c.channels - 1], -10 * int(c.channels - 1));
        const auto block = e.port->ConfigurationBlock();
        if (!c.digital) {
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(e.scope.Access(0, i, 0), c.inputs[i]) << i;
                // The block packs two channels into a byte from byte 2 on, the even channel in the
                // low half. Inputs 7 and 9 give 7 and 1 in byte 2; the mask removes the off bit,
                // so an inactive channel still has its input number compared.
                EXPECT_EQ((block[2 + i / 2] >> (4 * (i % 2))) & 7, c.inputs[i] & 7) << i;
            }
            EXPECT_EQ(block[1], c.count);
        }
        if (c.pluginFlags & PLUGIN_FLAG_OWN_SYNC) {
            // 8 lies outside the channel numbers 0 to 7. The record's channel 3, level -120 and
            // delay 300 are all passed over, and the profile's 5 and 6 remain.
            EXPECT_EQ(e.scope.Access(11, 0, 0), 8);
            EXPECT_EQ(e.scope.syncLevel.load(), 5);
            EXPECT_EQ(e.scope.syncDelay.load(), 6);
        } else {
            EXPECT_EQ(e.scope.Access(11, 0, 0), c.sync & 0x0F);
            EXPECT_EQ(e.scope.Access(15, 0, 0), (c.sync >> 4) & 1);
            EXPECT_EQ(e.scope.syncLevel.load(), -120);
            EXPECT_EQ(e.scope.syncDelay.load(), 300);
        }
    }
    EXPECT_TRUE(e.notice.ids.empty());
}

TEST_F(Presets, PluginPathOnlyWhenKnownAndRecordingGuard) {
    Engine e;
    const uint8_t inputs[8] = {0, 1, 8, 8, 8, 8, 8, 8};
    UserPresetRecord withPlugin = StartRecord(false, 2, 3, inputs, 8, 0, 0);
    withPlugin.SetPluginPath("../../bin/evil.so");
    withPlugin.triggerAtRight = 0xFF;
    const UserPresetRecord plain = StartRecord(false, 2, 3, inputs, 8, 0, 0);
    auto known = [](const std::string& p) { return p == "ignition/libtest.so"; };

    struct Case {
        const char* what;
        const UserPresetRecord* record;
        bool withPredicate, knownPath, recording;
        Answer answer;
        PresetStartStatus status;
        bool asked;
    };
    UserPresetRecord knownPlugin = withPlugin;
    knownPlugin.SetPluginPath("ignition/libtest.so");
    // A path is accepted only if the caller supplies a predicate and it agrees; otherwise the
    // acquisition still starts, without the plug-in. During a recording, only a preset with an
    // accepted plug-in leads to the question; the others are ignored without asking.
    const Case cases[] = {
        {"unknown plug-in", &withPlugin, true, false, false, Answer::Yes, PresetStartStatus::Started, false},
        {"no predicate", &knownPlugin, false, false, false, Answer::Yes, PresetStartStatus::Started, false},
        {"known plug-in", &knownPlugin, true, true, false, Answer::Yes, PresetStartStatus::Started, false},
        {"recording, plain", &plain, true, false, true, Answer::Yes, PresetStartStatus::Ignored, false},
        {"recording, unknown", &withPlugin, true, false, true, Answer::Yes, PresetStartStatus::Ignored, false},
        {"recording, kept", &knownPlugin, true, true, true, Answer::No, PresetStartStatus::Declined, true},
        {"recording, given up", &knownPlugin, true, true, true, Answer::Yes, PresetStartStatus::Started, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this stop, Running() would still be true from an earlier case and the check for
        // declined and ignored starts would fail.
        e.run.StopAcquisition();
        YesUi ui;
        ui.answer = c.answer;
        PresetStartOptions options;
        if (c.withPredicate) options.isKnownPlugin = known;
        options.recording = c.recording;
        options.ui = &ui;
        const PresetStartResult res =
            StartFromPreset(e.run, e.scope, *c.record, e.buffer.get(), LIVE_WINDOW_BYTES, options);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(e.run.Running(), c.status == PresetStartStatus::Started);
        // The plug-in fields and the trigger side are filled in even when nothing starts: the
        // declined case still returns the accepted path.
        EXPECT_EQ(res.plugin, c.knownPath ? "ignition/libtest.so" : "");
        EXPECT_EQ(res.pluginIgnored, !c.record->PluginPath().empty() && !c.knownPath);
        EXPECT_EQ(ui.asked, c.asked ? std::vector<unsigned>{IDS_RECORDING_INTERRUPT_QUESTION}
                                    : std::vector<unsigned>{});
        EXPECT_EQ(res.triggerAtRight, c.record->TriggerAtRight());
    }
}

// A preset whose channel block is all zeros carries no channel settings: the
// channels keep the inputs, on/off states and positions they had.
TEST_F(Presets, AllZeroChannelBlockLeavesTheChannelsAlone) {
    Engine e;
    e.profile.WriteInt("Channel preset0", "Channel", 3);
    e.profile.WriteInt("Channel preset1", "Channel", 8 + 5); // input 6, off
    e.profile.WriteInt("Channel preset1", "Offset", 123);
    // A fresh record has an all-zero channel block. Taken literally, it would put every channel on
    // input 0 at position 0.
    UserPresetRecord r;
    r.channelCount = 4;
    r.mode = 3;
    ASSERT_EQ(StartFromPreset(e.run, e.scope, r, e.buffer.get(), LIVE_WINDOW_BYTES).status,
              PresetStartStatus::Started);
    EXPECT_EQ(e.scope.Access(0, 0, 0), 3);
    EXPECT_EQ(e.scope.Access(0, 1, 0), 8 + 5) << "stays off";
    EXPECT_EQ(e.scope.channelPosition[1], 123);
    // The profile has no entry for channel 2, so it falls back to the input with its own number.
    EXPECT_EQ(e.scope.Access(0, 2, 0), 2) << "the profile's default";
    const auto block = e.port->ConfigurationBlock();
    EXPECT_EQ(block[2] & 7, 3) << "the instrument gets the kept inputs";
}

// The name dialog offers every existing location once: the user's and the
// shipped ones.
TEST_F(Presets, SaveOffersTheUserAndTheShippedLocations) {
    const std::vector<uint8_t> preset = Encoded(UserPresetRecord{});
    WriteFile(User() + "Cars/Engine.upf", preset);
    WriteFile(Shipped() + "Cars/Truck.upf", preset);
    WriteFile(Shipped() + "Factory/Demo.upf", preset);
    fs::create_directories(User() + "Boats");
    // Cars exists in both folders but is listed once, and the empty Boats is included, although
    // the preset tree would leave it out. The list is sorted across both sources.
    EXPECT_EQ(PresetLocations(), (std::vector<std::string>{"Boats", "Cars", "Factory"}));

    Engine e;
    YesUi ui;
    ui.names = {{"Hull", "Factory"}};
    ASSERT_EQ(SaveUserPreset(e.run, e.scope, ui, {}).status, PresetSaveStatus::Saved);
    EXPECT_EQ(ui.offered, (std::vector<std::string>{"Boats", "Cars", "Factory"}));
    // Choosing a shipped location creates a folder of the same name among the user's presets, so
    // the program's folder does not receive the file.
    EXPECT_TRUE(fs::exists(User() + "Factory/Hull.upf")) << "saved in the user's folder of that name";
}
