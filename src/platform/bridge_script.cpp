// The page script that gives the program's pages their way to the native side: `invoke` (one
// promise per command, settled exactly once), event listeners fed by the window, and alert/confirm
// turned into native message boxes. Installed in the top frame only, before any page script.
//
// A command travels as one text "<channel>:<id>:<JSON>" and its answer comes back as a script
// that calls `settle(channel, id, envelope)`, the same way events arrive. The host therefore never
// keeps a JavaScript value of the page's message past the moment it is read. The channel is random
// per document, so an answer meant for a page that has since been reloaded settles nothing.
#include "platform/desktop.h"

namespace kv::platform {

std::string_view bridge_page_script() {
  static constexpr std::string_view script = R"JS((function () {
  'use strict';
  if (window !== window.top) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.invoke;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var listeners = Object.create(null);
  var pending = Object.create(null);
  var nextId = 1;
  var words = new Uint32Array(4);
  window.crypto.getRandomValues(words);
  var me = Array.prototype.map.call(words, function (w) { return w.toString(36); }).join('');

  function invoke(cmd, args) {
    var body;
    try {
      body = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    var id = nextId++;
    return new Promise(function (resolve, reject) {
      pending[id] = { resolve: resolve, reject: reject };
      try {
        var sent = post(me + ':' + id + ':' + body);
        if (sent && typeof sent.then === 'function') sent.then(null, function () {});
      } catch (e) {
        delete pending[id];
        reject(String((e && e.message) || e));
      }
    });
  }

  function settle(from, id, text) {
    if (from !== me) return;
    var waiting = pending[id];
    if (!waiting) return;
    delete pending[id];
    var answer;
    try {
      answer = JSON.parse(text);
    } catch (e) {
      waiting.reject('The program sent an answer that could not be read');
      return;
    }
    if (Object.prototype.hasOwnProperty.call(answer, 'err')) waiting.reject(answer.err);
    else waiting.resolve(answer.ok);
  }

  // Answers how many listeners the event reached.
  function deliver(event, payload) {
    var set = listeners[event];
    if (!set) return 0;
    var ids = Object.keys(set);
    ids.forEach(function (id) {
      try {
        set[id]({ event: event, id: Number(id), payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
    return ids.length;
  }

  function listen(event, handler) {
    return invoke('plugin:event|listen', { event: event, handler: 0 }).then(function (id) {
      (listeners[event] = listeners[event] || Object.create(null))[id] = handler;
      return function unlisten() {
        if (listeners[event]) delete listeners[event][id];
        return invoke('plugin:event|unlisten', { event: event, eventId: id }).catch(function () {});
      };
    });
  }

  var internals = Object.freeze({
    invoke: invoke,
    listen: listen,
    deliver: deliver,
    settle: settle,
    metadata: Object.freeze({ windowLabel: 'main' })
  });
  Object.defineProperty(window, '__TABULO_INTERNALS__', { value: internals });

  // alert returns at once; confirm answers a promise of the user's choice.
  window.alert = function (message) {
    invoke('plugin:dialog|message', { message: message === undefined ? '' : String(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return invoke('plugin:dialog|confirm', { message: message === undefined ? '' : String(message) });
  };
})();
)JS";
  return script;
}

}  // namespace kv::platform
