// mb-kwin-fake-input: keys and pointer clicks on the KWin of $WAYLAND_DISPLAY, as a real
// keyboard and mouse would give them, through KWin's fake-input protocol (which KWin grants
// only with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 or a desktop file that asks for it).
// Reads one command a line from standard input and answers "ok" once KWin has it:
//   key <evdev code> <1|0>      press or release a key
//   move <x> <y>                the pointer to this point of the screen
//   button <evdev code> <1|0>   press or release a pointer button (272 is the left one)
// Prints "ready" when the protocol is bound; exits 3 when KWin does not offer it, 4 when
// built without the protocol's description.
#include <cstdio>
#include <cstring>

#include <wayland-client.h>

#ifdef MB_HAVE_FAKE_INPUT
#include "fake-input-client.h"

namespace {

org_kde_kwin_fake_input* fakeInput = nullptr;

void onGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fakeInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

}  // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "no Wayland display\n");
        return 3;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    if (!fakeInput) {
        std::fprintf(stderr, "the compositor offers no org_kde_kwin_fake_input of version 4\n");
        return 3;
    }
    org_kde_kwin_fake_input_authenticate(fakeInput, "Murmurbridge tests", "keys and clicks of a test");
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        char command[16] = {};
        double a = 0;
        double b = 0;
        if (std::sscanf(line, "%15s %lf %lf", command, &a, &b) != 3) {
            std::printf("bad\n");
            std::fflush(stdout);
            continue;
        }
        if (std::strcmp(command, "key") == 0)
            org_kde_kwin_fake_input_keyboard_key(fakeInput, uint32_t(a), uint32_t(b));
        else if (std::strcmp(command, "move") == 0)
            org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput, wl_fixed_from_double(a), wl_fixed_from_double(b));
        else if (std::strcmp(command, "button") == 0)
            org_kde_kwin_fake_input_button(fakeInput, uint32_t(a), uint32_t(b));
        if (wl_display_roundtrip(display) < 0) return 5;
        std::printf("ok\n");
        std::fflush(stdout);
    }
    org_kde_kwin_fake_input_destroy(fakeInput);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}

#else

int main() {
    std::fprintf(stderr, "built without /usr/share/plasma-wayland-protocols/fake-input.xml (scripts/install-deps)\n");
    return 4;
}

#endif
