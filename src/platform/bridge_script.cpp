// The page script that gives the program's pages their way to the native side: `invoke` (one
// promise per command, settled exactly once), event listeners fed by the window, and alert/confirm
// turned into native message boxes. Installed in the top frame only, before any page script.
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

  function invoke(cmd, args) {
    var body;
    try {
      body = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return post(body).then(function (text) {
      var answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
      return answer.ok;
    });
  }

  function deliver(event, payload) {
    var set = listeners[event];
    if (!set) return;
    Object.keys(set).forEach(function (id) {
      try {
        set[id]({ event: event, id: Number(id), payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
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
