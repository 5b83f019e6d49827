"""Renders chat templates with Jinja configured as Hugging Face's apply_chat_template does.

Reads [{"template": ..., "context": {...}}, ...] on stdin; writes [{"text": ...} or {"error": ...}].
"""
import json
import sys

from jinja2.exceptions import TemplateError
from jinja2.ext import loopcontrols
from jinja2.sandbox import ImmutableSandboxedEnvironment


def raise_exception(message):
    raise TemplateError(message)


def tojson(x, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
    return json.dumps(x, ensure_ascii=ensure_ascii, indent=indent, separators=separators, sort_keys=sort_keys)


env = ImmutableSandboxedEnvironment(trim_blocks=True, lstrip_blocks=True, extensions=[loopcontrols])
env.filters["tojson"] = tojson
env.globals["raise_exception"] = raise_exception

results = []
for case in json.load(sys.stdin):
    # Messages as the program builds them: the role first (JSON object order is not kept on the way here).
    context = case["context"]
    context["messages"] = [{"role": m["role"], "content": m["content"]} for m in context.get("messages", [])]
    try:
        results.append({"text": env.from_string(case["template"]).render(**context)})
    except Exception as e:  # every failure is compared as "refused"
        results.append({"error": f"{type(e).__name__}: {e}"})
json.dump(results, sys.stdout)
