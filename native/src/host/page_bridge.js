// The page bridge: installed before any page script runs, in the top frame of
// our own pages only. The program embeds this file and fills in the names
// between at signs with JSON texts; the page test rings inject the same file
// over a stand-in for the script message handler that carries their own
// transport.
//
// The secret stays inside this closure: a frame of another origin can reach
// the raw message handler but cannot make a call the host accepts.
(function () {
  "use strict";
  if (window.top !== window || location.protocol + "//" + location.host !== @ORIGIN@) return;
  if (window.__KVR_IPC__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.kvr;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var token = @TOKEN@;
  var label = @LABEL@;
  var callbacks = new Map();
  var next = 1;
  function transformCallback(fn, once) {
    var id = next++;
    callbacks.set(id, once ? function (data) { callbacks.delete(id); return fn(data); } : fn);
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, data) {
    var fn = callbacks.get(id);
    if (fn) fn(data);
  }
  // Calls and answers longer than `piece` travel in pieces (0: always
  // whole): the web view converts every message on the window thread, and a
  // piece keeps that short. While a call goes out in pieces, later calls wait
  // until it is all out, so the program still gets calls in the order made.
  var piece = @PIECE@;
  var pieceCalls = 0;
  var outgoing = Promise.resolve();
  var sending = 0;
  function large(text) { return piece > 0 && text.length > piece; }
  // Posts every piece but the last, each once the one before is in; then
  // the last, whose answer is the call's.
  function postPieces(text) {
    var id = ++pieceCalls;
    var cuts = [];
    for (var at = 0; at < text.length;) {
      var end = Math.min(at + piece, text.length);
      var c = text.charCodeAt(end - 1);
      if (end < text.length && c >= 0xd800 && c <= 0xdbff) end--;
      cuts.push([at, end]);
      at = end;
    }
    var head = "~" + token + " put " + id + " ";
    var message = function (i) {
      return head + i + " " + cuts.length + "\n" + text.slice(cuts[i][0], cuts[i][1]);
    };
    var step = function (i) {
      if (i === cuts.length - 1) return { reply: post(message(i)) };
      return post(message(i)).then(function (reply) {
        var envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
        if (!envelope || envelope.ok !== true) {
          throw envelope && typeof envelope.error === "string" ? envelope.error : "invalid reply";
        }
        return step(i + 1);
      });
    };
    return Promise.resolve(step(0));
  }
  // Resolves with { reply } once the call is all out.
  function send(text) {
    if (sending === 0 && !large(text)) return Promise.resolve({ reply: post(text) });
    sending++;
    var out = outgoing.then(function () {
      return large(text) ? postPieces(text) : { reply: post(text) };
    });
    var done = function () { sending--; };
    outgoing = out.then(done, done);
    return out;
  }
  // An answer kept by the program is taken piece by piece.
  function takePieces(pieces) {
    var parts = [];
    var step = function (i) {
      if (i >= pieces.count) return JSON.parse(parts.join(""));
      return post("~" + token + " take " + pieces.id + " " + i).then(function (reply) {
        if (typeof reply !== "string" || reply.charAt(0) !== "+") {
          throw typeof reply === "string" && reply.charAt(0) === "!" ? reply.slice(1) : "invalid reply";
        }
        parts.push(reply.slice(1));
        return step(i + 1);
      });
    };
    return step(0);
  }
  function unpack(envelope) {
    if (envelope && envelope.ok === true && envelope.pieces && typeof envelope.pieces.id === "number") {
      return Promise.resolve(takePieces(envelope.pieces)).then(unpack);
    }
    if (envelope && envelope.ok === true) return envelope.value;
    throw envelope && typeof envelope.error === "string" ? envelope.error : "invalid reply";
  }
  function invoke(cmd, args) {
    var text;
    try {
      text = JSON.stringify({ token: token, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return send(text).then(function (sent) {
      return sent.reply;
    }).then(function (reply) {
      return unpack(typeof reply === "string" ? JSON.parse(reply) : reply);
    }, function (e) {
      throw String(e && e.message ? e.message : e);
    });
  }
  // Files of the data folder come from the loopback asset server; without
  // one (it could not start) the address names a scheme nothing serves.
  var assetBase = @ASSETS@;
  function convertFileSrc(path, protocol) {
    var scheme = protocol || "asset";
    if (scheme === "asset" && assetBase) return assetBase + encodeURIComponent(path);
    return scheme + "://localhost/" + encodeURIComponent(path);
  }
  var ipc = Object.freeze({
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback,
    convertFileSrc: convertFileSrc,
    label: label
  });
  Object.defineProperty(window, "__KVR_IPC__", { value: ipc, writable: false, configurable: false });
  // The accept list of the file field last clicked: the web view tells the
  // program a field's MIME types but not its extensions, and the program's
  // chooser reads the whole list from here.
  document.addEventListener("click", function (e) {
    var t = e.target;
    if (t && t.tagName === "INPUT" && t.type === "file") window.__KVR_FILE_ACCEPT__ = String(t.accept || "");
  }, true);
  window.alert = function (message) {
    invoke("plugin:dialog|message", { message: String(message === undefined ? "" : message) })
      .catch(function () {});
  };
  window.confirm = function (message) {
    return invoke("plugin:dialog|confirm", { message: String(message === undefined ? "" : message) })
      .then(function (v) { return v === true; }, function () { return false; });
  };
})();
