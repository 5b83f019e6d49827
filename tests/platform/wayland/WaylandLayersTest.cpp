#include "platform/clipboard/WaylandPasteboard.h"
#include "platform/keys/AccessibilityTrust.h"
#include "platform/keys/UinputKeyboard.h"
#include "platform/keys/VirtualKeyboard.h"
#include "platform/keys/WaylandTyping.h"
#include "platform/desktop/DesktopLayer.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/waylandsupport/HeadlessCompositor.h"
#include "platform/windows/WaylandForeignToplevels.h"

#include <wayland/wlr-data-control-unstable-v1-client.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

using namespace mb;
using namespace mb::test;

namespace {

// Sets a variable for one test and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedVariable() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Keeps each offer the compositor makes a device of the test's own (libwayland creates them
// whether or not anyone listens), for the test to destroy.
const zwlr_data_control_device_v1_listener keepOffers = {
    [](void* offers, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        static_cast<std::vector<zwlr_data_control_offer_v1*>*>(offers)->push_back(offer);
    },
    [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
    [](void*, zwlr_data_control_device_v1*) {},
    [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
};

}  // namespace

TEST(WaylandConnection, AProtocolErrorEndsOnlyTheConnectionThatMadeIt) {
    MB_REQUIRE_COMPOSITOR(sway, HeadlessCompositor::Kind::sway);
    auto healthy = WaylandConnection::open(sway->socketPath());
    auto broken = WaylandConnection::open(sway->socketPath());
    ASSERT_TRUE(healthy && broken);
    auto pasteboard = WaylandPasteboard::create(*healthy);
    ASSERT_TRUE(pasteboard);

    auto* manager = static_cast<zwlr_data_control_manager_v1*>(broken->bind(&zwlr_data_control_manager_v1_interface, 2));
    ASSERT_TRUE(manager);
    auto* device = zwlr_data_control_manager_v1_get_data_device(manager, broken->seat());
    std::vector<zwlr_data_control_offer_v1*> offers;
    zwlr_data_control_device_v1_add_listener(device, &keepOffers, &offers);
    auto* source = zwlr_data_control_manager_v1_create_data_source(manager);
    zwlr_data_control_device_v1_set_selection(device, source);
    // The offers of the selections so far come before the error: none is left undispatched.
    ASSERT_TRUE(broken->roundtrip());
    zwlr_data_control_device_v1_set_selection(device, source);  // a used source is a protocol error
    QSignalSpy died(broken.get(), &WaylandConnection::died);
    EXPECT_FALSE(broken->roundtrip());
    EXPECT_FALSE(broken->isAlive());
    EXPECT_EQ(died.count(), 1);
    EXPECT_TRUE(broken->errorText().contains(QStringLiteral("zwlr_data_control_device_v1"))) << broken->errorText().toStdString();
    // The test's own objects on the dead connection go before it does.
    for (zwlr_data_control_offer_v1* offer : offers) zwlr_data_control_offer_v1_destroy(offer);
    zwlr_data_control_source_v1_destroy(source);
    zwlr_data_control_device_v1_destroy(device);
    zwlr_data_control_manager_v1_destroy(manager);

    pasteboard->replaceWithString(QStringLiteral("still served"));
    EXPECT_EQ(runServing(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}, sway->clientEnvironment()),
              QByteArray("still served"));
}

// Weston offers no data-control, no virtual keyboard and no toplevel list: without a portal
// and without uinput, typing is reported unavailable rather than pretended.
TEST(WaylandLayers, OnWestonTypingIsUnavailableWithoutPortalOrUinput) {
    MB_REQUIRE_COMPOSITOR(weston, HeadlessCompositor::Kind::weston);
    auto connection = WaylandConnection::open(weston->socketPath());
    ASSERT_TRUE(connection);
    EXPECT_EQ(WaylandPasteboard::create(*connection), nullptr);
    EXPECT_EQ(WaylandForeignToplevels::create(*connection), nullptr);
    EXPECT_EQ(VirtualKeyboard::create(weston->socketPath()), nullptr);

    ScopedVariable display("WAYLAND_DISPLAY", weston->socketPath().toLocal8Bit());
    ScopedVariable layer(DesktopLayers::forceVariable, "wayland");
    WaylandConnection::resetShared();
    WaylandTyping::reset();
    if (auto uinput = UinputKeyboard::create({})) GTEST_SKIP() << "/dev/uinput opens here, so typing has a backend";
    EXPECT_EQ(WaylandTyping::backend(), WaylandTyping::Backend::none);
    EXPECT_FALSE(AccessibilityTrust::canPostKeys());
    WaylandTyping::reset();
    WaylandConnection::resetShared();
}

TEST(UinputKeyboard, TheChordComesBackFromTheNewEventDevice) {
    auto keyboard = UinputKeyboard::create({});
    if (!keyboard) GTEST_SKIP() << "/dev/uinput does not open for this user";
    // The kernel announces the device in sysfs; its event node follows.
    QString node;
    QDeadlineTimer deadline(3000);
    while (node.isEmpty() && !deadline.hasExpired()) {
        for (const QString& e : QDir(QStringLiteral("/sys/class/input")).entryList({QStringLiteral("event*")}, QDir::AllEntries)) {
            QFile name(QStringLiteral("/sys/class/input/%1/device/name").arg(e));
            if (name.open(QIODevice::ReadOnly) && QString::fromUtf8(name.readAll()).trimmed() == UinputKeyboard::deviceName &&
                QFile::exists(QStringLiteral("/dev/input/") + e))
                node = QStringLiteral("/dev/input/") + e;
        }
        if (node.isEmpty()) usleep(20000);
    }
    if (node.isEmpty()) GTEST_SKIP() << "the uinput device got no event node here";
    const int fd = ::open(node.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) GTEST_SKIP() << "the new event device cannot be read here";

    ASSERT_TRUE(keyboard->postChord(PasteChord::controlV));
    std::vector<std::pair<int, int>> keys;
    QDeadlineTimer readDeadline(2000);
    while (keys.size() < 4 && !readDeadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        input_event e{};
        while (::read(fd, &e, sizeof e) == ssize_t(sizeof e))
            if (e.type == EV_KEY) keys.emplace_back(e.code, e.value);
    }
    close(fd);
    const std::vector<std::pair<int, int>> expected{{KEY_LEFTCTRL, 1}, {KEY_V, 1}, {KEY_V, 0}, {KEY_LEFTCTRL, 0}};
    EXPECT_EQ(keys, expected);
}
