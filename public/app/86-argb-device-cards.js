/* ---- Lighting deck: graphics card and peripheral lighting cards ---- */

function argbDeviceToggle(idPrefix, device, errorPrefix) {
  const deviceId = String(device.id);
  return argbSwitch(idPrefix + deviceId, device.is_enabled === true, async (checked) => {
    takeArgbSettingReply(await argbSend('set_argb_device_config',
      { deviceId, enabled: checked, mode: null, color: null, brightness: null }, errorPrefix));
  }, argbText(device.name));
}

function argbText(value) {
  return value === undefined || value === null ? '' : String(value);
}

function buildArgbGpuCard(device) {
  const deviceId = String(device.id);
  const card = viewEl('div', { className: 'argb-device-card', id: 'argb-gpu-card-' + deviceId });
  argbWriteColorVar(card, '--device-live-color', device.current_color);
  const bar = viewEl('div', { className: 'argb-device-preview-bar' });
  const name = argbText(device.name);
  card.append(
    viewEl('div', { className: 'argb-device-top' },
      viewEl('div', { className: 'argb-device-identity' },
        viewEl('div', { className: 'argb-device-icon-wrap' + (device.is_enabled === true ? ' active' : '') }, argbIcon('gpu')),
        viewEl('div', null,
          viewEl('div', { className: 'argb-device-name-row' }, viewEl('span', { className: 'argb-device-name', text: name, title: name })),
          viewEl('div', { className: 'argb-device-vendor', text: argbText(device.vendor) + ' • ' + argbText(device.header_type) }))),
      argbDeviceToggle('gpu-toggle-', device, '[ARGB] gpu toggle error:')),
    bar,
    viewEl('div', { className: 'argb-device-controls' },
      viewEl('span', { className: 'argb-device-mode-badge', text: argbModeLabel(device.mode) }),
      viewEl('div', { className: 'argb-device-actions' },
        viewEl('span', { className: 'argb-device-swatch-mini', title: 'GPU Live Color' }))));
  argbDeckRefs.gpu.set(device.id, { card, bar });
  return card;
}

function buildArgbPeripheralCard(device) {
  const name = argbText(device.name);
  return viewEl('div', { className: 'argb-device-card', id: 'argb-periph-card-' + String(device.id) },
    viewEl('div', { className: 'argb-device-top' },
      viewEl('div', { className: 'argb-device-identity' },
        viewEl('div', { className: 'argb-device-icon-wrap' + (device.is_enabled === true ? ' active' : '') }, argbIcon('usb')),
        viewEl('div', null,
          viewEl('div', { className: 'argb-device-name-row' }, viewEl('span', { className: 'argb-device-name', text: name, title: name })),
          viewEl('div', { className: 'argb-device-vendor', text: argbText(device.vendor) }))),
      argbDeviceToggle('periph-toggle-', device, '[ARGB] periph toggle error:')),
    viewEl('div', { className: 'argb-device-preview-bar' }));
}
