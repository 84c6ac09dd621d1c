// The framework's page API: the global object window.__KAVET__, with one member per facility of the
// framework and the display geometry types. Every operation is a call of the shell bridge,
// window.__KAVET_INTERNALS__.invoke, with the full command name "plugin:<facility>|<command>"; whether a
// call is carried out is the framework's permission check's decision.
//
// Calls back from the shell (event deliveries, progress messages) name a function that the page
// registered with core.registerCallback; the shell runs it with window.__KAVET__.core.runCallback(id, payload).
(function () {
  "use strict";
  if (window.__KAVET__) return;

  function invoke(cmd, args = {}, options) {
    const internals = window.__KAVET_INTERNALS__;
    if (!internals || typeof internals.invoke !== "function") {
      return Promise.reject(new Error("the shell bridge is not available"));
    }
    return internals.invoke(cmd, args, options);
  }

  const callbacks = new Map();
  let nextCallback = 1;
  const core = Object.freeze({
    invoke,
    registerCallback(fn, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, payload) {
      const entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.fn(payload);
    },
  });

  // The caller of one facility's commands: call("title", { label }) is "plugin:window|title".
  function facility(name) {
    return (command, args) => invoke(`plugin:${name}|${command}`, args);
  }

  // Adds methods to `target` from a table of method name to command name; each method sends its
  // argument names (in order) plus what `base()` gives, such as a window label or a resource id.
  function methods(target, call, table, base = () => ({})) {
    for (const [method, [command, ...names]] of Object.entries(table)) {
      target[method] = function (...values) {
        const args = base.call(this);
        names.forEach((name, i) => {
          if (values[i] !== undefined) args[name] = values[i];
        });
        return call(command, args);
      };
    }
    return target;
  }

  // ---- Display geometry ------------------------------------------------------------------------

  // The logical and physical forms of one quantity, converted with the display's scale factor.
  function geometryPair(first, second) {
    class Logical {
      constructor(a, b) {
        this.type = "Logical";
        this[first] = a;
        this[second] = b;
      }
      toPhysical(scaleFactor) {
        return new Physical(this[first] * scaleFactor, this[second] * scaleFactor);
      }
    }
    class Physical {
      constructor(a, b) {
        this.type = "Physical";
        this[first] = a;
        this[second] = b;
      }
      toLogical(scaleFactor) {
        return new Logical(this[first] / scaleFactor, this[second] / scaleFactor);
      }
    }
    return [Logical, Physical];
  }
  const [LogicalSize, PhysicalSize] = geometryPair("width", "height");
  const [LogicalPosition, PhysicalPosition] = geometryPair("x", "y");
  const geometry = Object.freeze({ LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition });

  // ---- Resources: objects the shell keeps for the page, named by a resource id ------------------

  class Resource {
    constructor(rid) {
      this.rid = rid;
    }
    close() {
      return invoke("plugin:resources|close", { rid: this.rid });
    }
  }

  // ---- app ----------------------------------------------------------------------------------------

  const app = methods({}, facility("app"), {
    getName: ["name"],
    getVersion: ["version"],
    getIdentifier: ["identifier"],
    getBundleType: ["bundle_type"],
    getFrameworkVersion: ["framework_version"],
    show: ["app_show"],
    hide: ["app_hide"],
  });

  // ---- window: a window by label; no label means the calling window -----------------------------

  const callWindow = facility("window");
  class Window {
    constructor(label) {
      this.label = label;
    }
  }
  methods(
    Window.prototype,
    callWindow,
    {
      title: ["title"],
      scaleFactor: ["scale_factor"],
      innerPosition: ["inner_position"],
      outerPosition: ["outer_position"],
      innerSize: ["inner_size"],
      outerSize: ["outer_size"],
      theme: ["theme"],
      isFullscreen: ["is_fullscreen"],
      isMinimized: ["is_minimized"],
      isMaximized: ["is_maximized"],
      isFocused: ["is_focused"],
      isDecorated: ["is_decorated"],
      isResizable: ["is_resizable"],
      isMaximizable: ["is_maximizable"],
      isMinimizable: ["is_minimizable"],
      isClosable: ["is_closable"],
      isVisible: ["is_visible"],
      isEnabled: ["is_enabled"],
      isAlwaysOnTop: ["is_always_on_top"],
      currentMonitor: ["current_monitor"],
      center: ["center"],
      maximize: ["maximize"],
      unmaximize: ["unmaximize"],
      toggleMaximize: ["internal_toggle_maximize"],
      minimize: ["minimize"],
      unminimize: ["unminimize"],
      show: ["show"],
      hide: ["hide"],
      close: ["close"],
      destroy: ["destroy"],
      setFocus: ["set_focus"],
      setTitle: ["set_title", "value"],
      setSize: ["set_size", "value"],
      setPosition: ["set_position", "value"],
      setDecorations: ["set_decorations", "value"],
      setResizable: ["set_resizable", "value"],
      setFullscreen: ["set_fullscreen", "value"],
      setAlwaysOnTop: ["set_always_on_top", "value"],
    },
    function () {
      return this.label === undefined ? {} : { label: this.label };
    },
  );
  const windowApi = methods(
    {
      Window,
      getCurrentWindow: () => new Window(),
      async getAllWindows() {
        const labels = await callWindow("get_all_windows", {});
        return labels.map((label) => new Window(label));
      },
    },
    callWindow,
    {
      availableMonitors: ["available_monitors"],
      primaryMonitor: ["primary_monitor"],
      monitorFromPoint: ["monitor_from_point", "x", "y"],
      cursorPosition: ["cursor_position"],
    },
  );

  // ---- webview ------------------------------------------------------------------------------------

  const webview = methods({}, facility("webview"), {
    getAllWebviews: ["get_all_webviews"],
    position: ["webview_position", "label"],
    size: ["webview_size", "label"],
    toggleDevtools: ["internal_toggle_devtools"],
  });

  // ---- event --------------------------------------------------------------------------------------

  // A handler gets { event, id, payload }: the event's name, the listener's event id and the payload.
  // emit reaches every listener of the name; emitTo(label, ...) the listeners whose target is that
  // label and those without a target in the window of that label. A click on a menu item is the event
  // "kavet://menu" with the item's id as its payload.
  const callEvent = facility("event");
  const event = {
    emit: (name, payload) => callEvent("emit", { event: name, payload }),
    emitTo: (target, name, payload) => callEvent("emit_to", { target, event: name, payload }),
    // Resolves to a function that stops listening.
    async listen(name, handler, { target, once = false } = {}) {
      const handlerId = core.registerCallback(handler, once);
      let eventId;
      try {
        eventId = await callEvent("listen", { event: name, target, handler: handlerId });
      } catch (error) {
        core.unregisterCallback(handlerId);
        throw error;
      }
      return () => {
        core.unregisterCallback(handlerId);
        return callEvent("unlisten", { event: name, eventId });
      };
    },
    once(name, handler, options = {}) {
      return event.listen(name, handler, { ...options, once: true });
    },
  };

  // ---- menu: menus and their items are resources of the menu facility -------------------------------
  // Items to append, prepend or insert are menu resources, or the options of new items ({ text, id,
  // enabled, checked, accelerator, icon, item, items, kind }; without "kind" the options say which:
  // items make a Submenu, item a Predefined item, checked a Check item, icon an Icon item). new answers
  // [rid, id]; items and get answer [rid, kind] pairs.

  const callMenu = facility("menu");
  class MenuResource extends Resource {
    constructor(rid, kind) {
      super(rid);
      this.kind = kind;
    }
    static async create(kind, options = {}) {
      const [rid] = await callMenu("new", { kind, options });
      return new MenuResource(rid, kind);
    }
    static async createDefault() {
      const [rid] = await callMenu("create_default", {});
      return new MenuResource(rid, "Menu");
    }
  }
  methods(
    MenuResource.prototype,
    callMenu,
    {
      append: ["append", "items"],
      prepend: ["prepend", "items"],
      insert: ["insert", "items", "position"],
      remove: ["remove", "item"],
      removeAt: ["remove_at", "position"],
      items: ["items"],
      get: ["get", "id"],
      popup: ["popup", "at", "window"],
      setAsAppMenu: ["set_as_app_menu"],
      setAsWindowMenu: ["set_as_window_menu", "window"],
      setAsWindowsMenuForNSApp: ["set_as_windows_menu_for_nsapp"],
      setAsHelpMenuForNSApp: ["set_as_help_menu_for_nsapp"],
      text: ["text"],
      setText: ["set_text", "text"],
      isEnabled: ["is_enabled"],
      setEnabled: ["set_enabled", "enabled"],
      setAccelerator: ["set_accelerator", "accelerator"],
      isChecked: ["is_checked"],
      setChecked: ["set_checked", "checked"],
      setIcon: ["set_icon", "icon"],
    },
    function () {
      return { rid: this.rid, kind: this.kind };
    },
  );
  const menu = Object.freeze({ Menu: MenuResource });

  // ---- tray ---------------------------------------------------------------------------------------

  const callTray = facility("tray");
  class TrayIcon extends Resource {
    constructor(rid, id) {
      super(rid);
      this.id = id;
    }
    static async create(options = {}) {
      const [rid, id] = await callTray("new", { options });
      return new TrayIcon(rid, id);
    }
    static getById(id) {
      return callTray("get_by_id", { id });
    }
    static removeById(id) {
      return callTray("remove_by_id", { id });
    }
  }
  methods(
    TrayIcon.prototype,
    callTray,
    {
      setIcon: ["set_icon", "icon"],
      setMenu: ["set_menu", "menu"],
      setTooltip: ["set_tooltip", "tooltip"],
      setTitle: ["set_title", "title"],
      setVisible: ["set_visible", "visible"],
      setTempDirPath: ["set_temp_dir_path", "path"],
      setIconAsTemplate: ["set_icon_as_template", "asTemplate"],
      setShowMenuOnLeftClick: ["set_show_menu_on_left_click", "onLeft"],
    },
    function () {
      return { rid: this.rid };
    },
  );
  const tray = Object.freeze({ TrayIcon });

  // ---- path ---------------------------------------------------------------------------------------

  const callPath = facility("path");
  const BaseDirectory = Object.freeze({
    Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7, Picture: 8,
    Public: 9, Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14, AppLocalData: 15,
    AppCache: 16, AppLog: 17, Desktop: 18, Executable: 19, Font: 20, Home: 21, Runtime: 22, Template: 23,
  });
  const path = {
    BaseDirectory,
    resolveDirectory: (directory, path) => callPath("resolve_directory", { directory, path }),
    join: (...paths) => callPath("join", { paths }),
    resolve: (...paths) => callPath("resolve", { paths }),
    normalize: (path) => callPath("normalize", { path }),
    dirname: (path) => callPath("dirname", { path }),
    extname: (path) => callPath("extname", { path }),
    basename: (path, ext) => callPath("basename", { path, ext }),
    isAbsolute: (path) => callPath("is_absolute", { path }),
  };
  for (const [name, directory] of Object.entries(BaseDirectory)) {
    path[`${name[0].toLowerCase()}${name.slice(1)}Dir`] = () => path.resolveDirectory(directory);
  }

  // ---- image --------------------------------------------------------------------------------------

  // Bytes travel as arrays of numbers: typed arrays and array buffers are turned into such arrays
  // (a typed array would otherwise reach the shell as an object of indexes). rgba() answers one.
  const callImage = facility("image");
  const byteArray = (bytes) =>
    bytes instanceof ArrayBuffer ? Array.from(new Uint8Array(bytes))
      : ArrayBuffer.isView(bytes) ? Array.from(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength))
        : bytes;
  class Image extends Resource {
    static async create(rgba, width, height) {
      return new Image(await callImage("new", { rgba: byteArray(rgba), width, height }));
    }
    static async fromBytes(bytes) {
      return new Image(await callImage("from_bytes", { bytes: byteArray(bytes) }));
    }
    static async fromPath(path) {
      return new Image(await callImage("from_path", { path }));
    }
    rgba() {
      return callImage("rgba", { rid: this.rid });
    }
    size() {
      return callImage("size", { rid: this.rid });
    }
  }
  const image = Object.freeze({ Image });

  const api = {
    core,
    app: Object.freeze(app),
    window: Object.freeze(windowApi),
    webview: Object.freeze(webview),
    event: Object.freeze(event),
    menu,
    tray,
    path: Object.freeze(path),
    image,
    geometry,
  };
  // The object stays extensible: the facilities' scripts add their members to it.
  const target = {};
  for (const [name, value] of Object.entries(api)) {
    Object.defineProperty(target, name, { value, enumerable: true, writable: false, configurable: false });
  }
  Object.defineProperty(window, "__KAVET__", { value: target, enumerable: true, writable: false, configurable: false });
})();
