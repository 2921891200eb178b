# The page files of a checkout in a bare WebKitGTK view painted in software, as the window paints
# under a display without a GPU, fed one moving telemetry payload a second by a stand-in shell;
# prints the view's X window id once shown. Run by page_damage_lab.sh, with Debian's python3.
#   page_damage_lab.py PAGE_URL FIXTURE_JSON [FUNCTIONS_OFF]
# FUNCTIONS_OFF: comma-separated page functions replaced by no-ops once the page has loaded (for
# instance renderCpuOverview,appendTelemetryHistory), to see what each part of an update repaints.
# LAB_CSS (environment): a style sheet added over the page's own, to see what a part of the look
# costs (for instance "*{box-shadow:none!important}"). LAB_JS: a script run once the page has loaded.
# LAB_ALTERNATE: <html> has the class lab-variant in every other 15 s of the wall clock.
import json
import os
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

url, fixture = sys.argv[1], sys.argv[2]
functions_off = sys.argv[3] if len(sys.argv) > 3 else ''
Gtk.Settings.get_default().set_property('gtk-enable-animations', False)

SHELL = """
(function () {
  const handlers = {};
  window.__SHELL__ = {
    core: { invoke: (cmd) => Promise.resolve(cmd === 'get_poll_rate' ? 1000 : null) },
    event: { listen: (event, handler) => { (handlers[event] = handlers[event] || []).push(handler); return Promise.resolve(() => {}); } },
  };
  const base = %s;
  const off = %s.split(',').filter(Boolean);
  window.addEventListener('load', () => { for (const name of off) window[name] = () => {}; });
  const two = (n) => String(n).padStart(2, '0');
  let i = 0;
  setInterval(() => {
    const p = JSON.parse(JSON.stringify(base));
    const t = 9 * 3600 + i;
    const wave = (span) => Math.round(Math.abs(Math.sin(i / 3)) * span * 10) / 10;
    p.timestamp = two(Math.floor(t / 3600) %% 24) + ':' + two(Math.floor(t / 60) %% 60) + ':' + two(t %% 60);
    p.uptime_seconds = base.uptime_seconds + i;
    p.cpu.total_load = 20 + wave(30);
    p.cpu.frequency_ghz = Math.round((3 + wave(2)) * 100) / 100;
    p.cpu.cores.forEach((core, k) => { core.load = (k * 7 + wave(60)) %% 100; });
    p.cpu.physical_cores_data.forEach((core, k) => { core.load = (k * 5 + wave(70)) %% 100; });
    p.memory.used_pct = 30 + wave(40);
    p.network.download_kb_s = 100 + wave(900);
    p.network.upload_kb_s = 20 + wave(80);
    if (p.gpu) { p.gpu.utilization = Math.round(wave(90)); p.gpu.temp = 45 + Math.round(wave(35)); }
    i += 1;
    for (const handler of handlers['telemetry-update'] || []) handler({ event: 'telemetry-update', payload: p });
  }, 1000);
})();
""" % (open(fixture).read(), json.dumps(functions_off))

content = WebKit2.UserContentManager()
if os.environ.get('LAB_ALTERNATE'):
    # The variant is on in every other 15 s of the wall clock: <html> has the class lab-variant.
    content.add_script(WebKit2.UserScript(
        "setInterval(() => document.documentElement.classList.toggle('lab-variant', "
        "Math.floor(Date.now() / 15000) % 2 === 1), 100);",
        WebKit2.UserContentInjectedFrames.TOP_FRAME, WebKit2.UserScriptInjectionTime.END, None, None))
if os.environ.get('LAB_JS'):
    content.add_script(WebKit2.UserScript("window.addEventListener('load', () => { %s\n});" % os.environ['LAB_JS'],
                                          WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                          WebKit2.UserScriptInjectionTime.START, None, None))
if os.environ.get('LAB_CSS'):
    content.add_style_sheet(WebKit2.UserStyleSheet(os.environ['LAB_CSS'], WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                                   WebKit2.UserStyleLevel.USER, None, None))
content.add_script(WebKit2.UserScript(SHELL, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                      WebKit2.UserScriptInjectionTime.START, None, None))
view = WebKit2.WebView.new_with_user_content_manager(content)
view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
window = Gtk.Window()
window.set_default_size(1260, 780)
window.add(view)
window.connect('destroy', Gtk.main_quit)
window.show_all()
view.load_uri(url)


def announce():
    print(hex(window.get_window().get_xid()), flush=True)
    return False


GLib.timeout_add(500, announce)
Gtk.main()
