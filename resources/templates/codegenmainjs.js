// Main process of the Electron shell of a Qor Vantle web application.
const { app, BrowserWindow, Menu, Tray, dialog, ipcMain, globalShortcut, nativeImage, screen } = require('electron');
const path = require('path');
const os = require('os');

const mode = "$(Mode)";
const pageFile = "$(ProjectHTML)";
const linuxIcon = "$(IconFileLinux)";

let mainWindow = null;
const popupMenus = {};
const trays = {};
const dragIcons = {};
const childWindows = {};
const channelSenders = {};
const channelListeners = {};

// Shows a window once it is ready to show and its page has loaded, in
// whichever order the two events come.
function showWhenReady(win) {
  let ready = false;
  let loaded = false;
  const tryShow = () => {
    if (ready && loaded && !win.isDestroyed()) {
      win.show();
    }
  };
  win.once('ready-to-show', () => { ready = true; tryShow(); });
  win.webContents.once('did-finish-load', () => { loaded = true; tryShow(); });
}

function createWindow() {
  const options = {
    width: 0,
    height: 0,
    show: false,
    useContentSize: true,
    webPreferences: { nodeIntegration: true, contextIsolation: false }
  };
  if (os.type() === 'Linux') {
    options.icon = path.join(__dirname, './' + linuxIcon);
  }
  mainWindow = new BrowserWindow(options);
  if (mode === 'Release') {
    Menu.setApplicationMenu(null);
  }
  showWhenReady(mainWindow);
  mainWindow.loadFile(path.join(__dirname, './' + pageFile));
  mainWindow.on('closed', () => { mainWindow = null; });
}

// Menu templates from the page: every click goes back to the page with the
// item's id.
function buildMenuTemplate(items, onClick) {
  return items.map((item) => {
    const result = Object.assign({}, item);
    if (item.submenu) {
      result.submenu = buildMenuTemplate(item.submenu, onClick);
    } else if (!item.role && item.type !== 'separator') {
      result.click = () => onClick(item.id);
    }
    return result;
  });
}

function imageFromDataURL(url) {
  return url ? nativeImage.createFromDataURL(url) : nativeImage.createEmpty();
}

function senderWindow(event) {
  return BrowserWindow.fromWebContents(event.sender);
}

app.on('ready', createWindow);

app.on('activate', () => {
  if (mainWindow === null) {
    createWindow();
  }
});

app.on('window-all-closed', () => {
  if (process.platform !== 'darwin') {
    app.quit();
  }
});

app.on('will-quit', () => {
  globalShortcut.unregisterAll();
  ipcMain.removeAllListeners('ondragstart');
  Object.keys(channelListeners).forEach((channel) => {
    ipcMain.removeListener(channel, channelListeners[channel]);
  });
});

// Menus.
ipcMain.handle('ipc-create-main-menu', (event, template) => {
  const menu = Menu.buildFromTemplate(buildMenuTemplate(template, (id) => {
    if (mainWindow) {
      mainWindow.webContents.send('ipc-handle-menu-click', id);
    }
  }));
  Menu.setApplicationMenu(menu);
});

ipcMain.handle('ipc-create-popup-menu', (event, template, menuId) => {
  const sender = event.sender;
  popupMenus[menuId] = Menu.buildFromTemplate(buildMenuTemplate(template, (id) => {
    sender.send('ipc-handle-popup-click' + menuId, id);
  }));
});

ipcMain.handle('ipc-popup-menu-popup', (event, x, y, menuId) => {
  const menu = popupMenus[menuId];
  if (menu) {
    menu.popup({ window: senderWindow(event), x: Math.round(x), y: Math.round(y) });
  }
  return true;
});

ipcMain.handle('ipc-close-popup-menu', (event, menuId) => {
  const menu = popupMenus[menuId];
  if (menu) {
    menu.closePopup();
  }
});

ipcMain.handle('ipc-remove-popup-menu', (event, menuId) => {
  delete popupMenus[menuId];
});

// Tray icons.
ipcMain.handle('ipc-tray-create', (event, trayId, icon, tooltip, menuId) => {
  const sender = event.sender;
  let tray = trays[trayId];
  if (tray) {
    tray.setImage(imageFromDataURL(icon));
  } else {
    tray = new Tray(imageFromDataURL(icon));
    tray.on('click', () => { sender.send('ipc-tray-click' + trayId); });
    trays[trayId] = tray;
  }
  tray.setToolTip(tooltip || '');
  if (menuId && popupMenus[menuId]) {
    tray.setContextMenu(popupMenus[menuId]);
  }
});

ipcMain.handle('ipc-tray-destroy', (event, trayId) => {
  const tray = trays[trayId];
  if (tray) {
    tray.destroy();
    delete trays[trayId];
  }
});

// Dialogs.
ipcMain.handle('ipc-dialog-opendialog-async', async (event, options) => {
  const result = await dialog.showOpenDialog(senderWindow(event), options);
  event.sender.send('ipc-dialog-opendialog-response', result);
});

ipcMain.handle('ipc-dialog-savedialog-async', async (event, options) => {
  const result = await dialog.showSaveDialog(senderWindow(event), options);
  event.sender.send('ipc-dialog-savedialog-response', result);
});

ipcMain.handle('ipc-dialog-messagebox-async', async (event, options, icon) => {
  const settings = Object.assign({}, options);
  if (icon) {
    settings.icon = imageFromDataURL(icon);
  }
  const result = await dialog.showMessageBox(senderWindow(event), settings);
  event.sender.send('ipc-dialog-messagebox-response', result);
});

ipcMain.handle('ipc-dialog-errorbox', (event, title, text) => {
  dialog.showErrorBox(title, text);
});

// Paths and the operating system.
ipcMain.handle('ipc-init-electronpath', () => {
  return {
    appData: app.getPath('appData'),
    appPath: app.getAppPath(),
    desktop: app.getPath('desktop'),
    documents: app.getPath('documents'),
    downloads: app.getPath('downloads'),
    exe: app.getPath('exe'),
    home: app.getPath('home'),
    music: app.getPath('music'),
    pictures: app.getPath('pictures'),
    temp: app.getPath('temp'),
    userData: app.getPath('userData'),
    videos: app.getPath('videos')
  };
});

ipcMain.handle('ipc-init-os-type', () => os.type());

// Window functions of the sender's web contents.
ipcMain.handle('ipc-window-function-quit', () => { app.quit(); });

ipcMain.handle('ipc-window-function-close', (event) => {
  const win = senderWindow(event);
  if (win) {
    win.close();
  }
});

const contentFunctions = {
  'copy': (c) => c.copy(),
  'cut': (c) => c.cut(),
  'delete': (c) => c.delete(),
  'paste': (c) => c.paste(),
  'redo': (c) => c.redo(),
  'undo': (c) => c.undo(),
  'reload': (c) => c.reload(),
  'select-all': (c) => c.selectAll(),
  'unselect': (c) => c.unselect(),
  'open-devtools': (c) => c.openDevTools(),
  'close-devtools': (c) => c.closeDevTools(),
  'toggle-devtools': (c) => c.toggleDevTools(),
  'copy-image': (c, x, y) => c.copyImageAt(x, y),
  'downloadurl': (c, url) => c.downloadURL(url),
  'replace': (c, text) => c.replace(text),
  'replace-misspelling': (c, text) => c.replaceMisspelling(text)
};

Object.keys(contentFunctions).forEach((name) => {
  ipcMain.handle('ipc-window-function-' + name, (event, ...args) => {
    contentFunctions[name](event.sender, ...args);
  });
});

// Global shortcuts.
ipcMain.handle('ipc-global-shortcut-register', (event, accelerator, id) => {
  return globalShortcut.register(accelerator, () => {
    if (mainWindow) {
      mainWindow.webContents.send('ipc-global-shortcut-invoked' + id);
    }
  });
});

// Drag and drop of files out of the page.
ipcMain.on('ondragstart', (event, filePath) => {
  const icon = dragIcons[event.sender.id];
  if (icon) {
    event.sender.send('ipc-dragdrop-dragcallback');
    event.sender.startDrag({ file: filePath, icon: icon });
  }
});

ipcMain.handle('ipc-dragdrop-icon', (event, iconPath) => {
  dragIcons[event.sender.id] = iconPath;
});

ipcMain.handle('ipc-dragdrop-remove', (event) => {
  delete dragIcons[event.sender.id];
});

// Child windows.
ipcMain.handle('ipc-browserwindow-create', (event, options) => {
  const parent = senderWindow(event);
  const win = new BrowserWindow({
    width: 0,
    height: 0,
    show: false,
    useContentSize: true,
    parent: parent,
    modal: !!options.modal,
    icon: options.icon ? imageFromDataURL(options.icon) : undefined,
    fullscreenable: options.fullscreenable,
    fullscreen: options.fullscreen,
    kiosk: options.kiosk,
    resizable: options.resizable,
    minWidth: options.minWidth,
    minHeight: options.minHeight,
    webPreferences: { nodeIntegration: true, contextIsolation: false }
  });
  win.setMenu(null);
  if (options.maxWidth || options.maxHeight) {
    const [maxWidth, maxHeight] = win.getMaximumSize();
    win.setMaximumSize(options.maxWidth || maxWidth, options.maxHeight || maxHeight);
  }
  const id = win.id;
  childWindows[id] = win;
  const forward = (name, ...args) => {
    if (parent && !parent.isDestroyed()) {
      parent.webContents.send('ipc-browserwindow-' + name + '-event' + id, ...args);
    }
  };
  win.on('show', () => forward('show'));
  win.on('focus', () => forward('activate'));
  win.on('hide', () => forward('hide'));
  win.on('resize', () => {
    const [width, height] = win.getContentSize();
    forward('resize', width, height);
  });
  win.on('minimize', () => forward('minimize'));
  win.on('maximize', () => forward('maximize'));
  win.on('blur', () => forward('deactivate'));
  win.on('enter-full-screen', () => forward('fullscreen'));
  win.on('enter-html-full-screen', () => forward('fullscreen'));
  win.on('leave-full-screen', () => forward('exit-fullscreen'));
  win.on('closed', () => {
    delete childWindows[id];
    forward('close');
    if (parent && !parent.isDestroyed()) {
      parent.focus();
    }
  });
  if (options.url) {
    showWhenReady(win);
    win.loadURL(options.url);
  }
  return id;
});

function withChild(id, action) {
  const win = childWindows[id];
  if (win && !win.isDestroyed()) {
    return action(win);
  }
  return undefined;
}

ipcMain.handle('ipc-browserwindow-close', (event, id) => withChild(id, (w) => w.close()));
ipcMain.handle('ipc-browserwindow-force-close', (event, id) => withChild(id, (w) => w.destroy()));
ipcMain.handle('ipc-browserwindow-hide', (event, id) => withChild(id, (w) => w.hide()));
ipcMain.handle('ipc-browserwindow-load-url', (event, id, url) => withChild(id, (w) => w.loadURL(url)));
ipcMain.handle('ipc-browserwindow-message-to-channel', (event, id, channel, message) =>
  withChild(id, (w) => w.webContents.send(channel, message)));
ipcMain.handle('ipc-browserwindow-set-fullscreen', (event, id, flag) => withChild(id, (w) => w.setFullScreen(flag)));
ipcMain.handle('ipc-browserwindow-set-fullscreenable', (event, id, flag) =>
  withChild(id, (w) => w.setFullScreenable(flag)));
ipcMain.handle('ipc-browserwindow-set-kiosk', (event, id, flag) => withChild(id, (w) => w.setKiosk(flag)));
ipcMain.handle('ipc-browserwindow-set-resizable', (event, id, flag) => withChild(id, (w) => w.setResizable(flag)));
ipcMain.handle('ipc-browserwindow-set-maxsize', (event, id, width, height) =>
  withChild(id, (w) => w.setMaximumSize(width, height)));
ipcMain.handle('ipc-browserwindow-set-minsize', (event, id, width, height) =>
  withChild(id, (w) => w.setMinimumSize(width, height)));

ipcMain.handle('ipc-browserwindow-show', (event, id, modal) => {
  return withChild(id, (w) => {
    if (w.isModal() === !!modal) {
      w.show();
      return true;
    }
    w.destroy();
    return false;
  }) || false;
});

// The sender's window at a content size, centred on the primary display.
ipcMain.handle('ipc-resize-window', (event, width, height) => {
  const win = senderWindow(event);
  if (!win) {
    return;
  }
  win.setContentSize(Math.round(width), Math.round(height));
  const area = screen.getPrimaryDisplay().workArea;
  const [outerWidth, outerHeight] = win.getSize();
  win.setPosition(Math.round(area.x + (area.width - outerWidth) / 2), Math.round(area.y + (area.height - outerHeight) / 2));
});

// Messages between windows.
ipcMain.handle('ipc-communication-to-parent', (event, message) => {
  const win = senderWindow(event);
  const parent = win ? win.getParentWindow() : null;
  if (parent) {
    parent.webContents.send('from-child' + win.id, message);
  }
});

ipcMain.handle('ipc-communication-setup', (event, channel) => {
  const senders = channelSenders[channel] || (channelSenders[channel] = []);
  if (senders.indexOf(event.sender) < 0) {
    senders.push(event.sender);
  }
  if (!channelListeners[channel]) {
    channelListeners[channel] = (e, pair) => {
      const [target, message] = pair;
      (channelSenders[target] || []).forEach((s) => {
        if (!s.isDestroyed()) {
          s.send(target, message);
        }
      });
    };
    ipcMain.on(channel, channelListeners[channel]);
  }
});

ipcMain.handle('ipc-communication-remove', (event, channel) => {
  const senders = channelSenders[channel];
  if (senders) {
    const index = senders.indexOf(event.sender);
    if (index >= 0) {
      senders.splice(index, 1);
    }
  }
});
