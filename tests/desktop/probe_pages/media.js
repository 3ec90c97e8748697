// Downloads, a module worker and WebGL2 in the desktop window.  Returns what it
// saw; the files the downloads write are for the test to find.
const EXPORT_NAME = "\u5730\u56fe\u5bfc\u51fa_1700000000000.png"; // the map export's file name

function download(name, bytes) {
  const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// Every byte value, then a tag, so that a changed or cut file shows.
function payload(tag) {
  const bytes = new Uint8Array(256 + tag.length);
  for (let i = 0; i < 256; i++) bytes[i] = i;
  for (let i = 0; i < tag.length; i++) bytes[256 + i] = tag.charCodeAt(i);
  return bytes;
}

function workerAnswer() {
  return new Promise((resolve) => {
    let worker;
    try {
      worker = new Worker("/probe_worker.js", { type: "module" });
    } catch (e) {
      resolve({ err: String(e) });
      return;
    }
    const done = (v) => {
      worker.terminate();
      resolve(v);
    };
    worker.onmessage = (e) => done({ ok: e.data });
    worker.onerror = (e) => done({ err: "error event: " + (e.message || "") });
    const numbers = new Float32Array([1.5, 2, 3.25]);
    worker.postMessage(numbers, [numbers.buffer]);
    setTimeout(() => done({ err: "timeout" }), 20000);
  });
}

function compile(gl, type, text) {
  const s = gl.createShader(type);
  gl.shaderSource(s, text);
  gl.compileShader(s);
  if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error("shader: " + gl.getShaderInfoLog(s));
  return s;
}

function program(gl, vs, fs) {
  const p = gl.createProgram();
  gl.attachShader(p, compile(gl, gl.VERTEX_SHADER, vs));
  gl.attachShader(p, compile(gl, gl.FRAGMENT_SHADER, fs));
  gl.linkProgram(p);
  if (!gl.getProgramParameter(p, gl.LINK_STATUS)) throw new Error("link: " + gl.getProgramInfoLog(p));
  return p;
}

// A shadow-map round trip as the 3D view does it: depth of a triangle into a
// 2048 × 2048 24-bit depth texture with hardware comparison, then a screen pass
// that samples it; the drawn pixels are read back.
function webgl() {
  const canvas = document.createElement("canvas");
  canvas.width = 256;
  canvas.height = 256;
  document.body.appendChild(canvas);
  const gl = canvas.getContext("webgl2", { antialias: true, alpha: false, depth: true, preserveDrawingBuffer: true, powerPreference: "high-performance" });
  if (!gl) return { err: "no webgl2 context" };
  const out = { version: gl.getParameter(gl.VERSION), maxTexture: gl.getParameter(gl.MAX_TEXTURE_SIZE) };
  const info = gl.getExtension("WEBGL_debug_renderer_info");
  out.renderer = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);

  const SIZE = 2048;
  const depth = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, depth);
  gl.texStorage2D(gl.TEXTURE_2D, 1, gl.DEPTH_COMPONENT24, SIZE, SIZE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_COMPARE_MODE, gl.COMPARE_REF_TO_TEXTURE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_COMPARE_FUNC, gl.LEQUAL);
  const fb = gl.createFramebuffer();
  gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.DEPTH_ATTACHMENT, gl.TEXTURE_2D, depth, 0);
  gl.drawBuffers([gl.NONE]);
  gl.readBuffer(gl.NONE);
  out.complete = gl.checkFramebufferStatus(gl.FRAMEBUFFER) === gl.FRAMEBUFFER_COMPLETE;
  if (!out.complete) return out;

  const quad = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, quad);
  // A triangle over a quarter of the screen (depth pass), then the full screen (colour pass).
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 0, -1, -1, 1, -1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1]), gl.STATIC_DRAW);
  const depthPass = program(gl, "#version 300 es\nin vec2 p;void main(){gl_Position=vec4(p,0.0,1.0);}", "#version 300 es\nvoid main(){}");
  gl.viewport(0, 0, SIZE, SIZE);
  gl.enable(gl.DEPTH_TEST);
  gl.clearDepth(1);
  gl.clear(gl.DEPTH_BUFFER_BIT);
  gl.useProgram(depthPass);
  const depthAt = gl.getAttribLocation(depthPass, "p");
  gl.enableVertexAttribArray(depthAt);
  gl.vertexAttribPointer(depthAt, 2, gl.FLOAT, false, 0, 0);
  gl.drawArrays(gl.TRIANGLES, 0, 3);

  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  gl.viewport(0, 0, canvas.width, canvas.height);
  gl.disable(gl.DEPTH_TEST);
  gl.clearColor(0, 0, 0, 1);
  gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
  const screen = program(
    gl,
    "#version 300 es\nin vec2 p;out vec2 uv;void main(){uv=p*0.5+0.5;gl_Position=vec4(p,0.0,1.0);}",
    "#version 300 es\nprecision highp float;precision highp sampler2DShadow;uniform sampler2DShadow s;in vec2 uv;out vec4 c;" +
      "void main(){float lit=texture(s,vec3(uv,0.75));c=vec4(mix(vec3(0.2,0.3,0.9),vec3(0.95,0.8,0.2),lit),1.0);}",
  );
  gl.useProgram(screen);
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, depth);
  gl.uniform1i(gl.getUniformLocation(screen, "s"), 0);
  const at = gl.getAttribLocation(screen, "p");
  gl.enableVertexAttribArray(at);
  gl.vertexAttribPointer(at, 2, gl.FLOAT, false, 0, 0);
  gl.drawArrays(gl.TRIANGLES, 3, 6);

  const px = new Uint8Array(canvas.width * canvas.height * 4);
  gl.readPixels(0, 0, canvas.width, canvas.height, gl.RGBA, gl.UNSIGNED_BYTE, px);
  let blank = 0, lit = 0, shadowed = 0;
  for (let i = 0; i < px.length; i += 4) {
    if (px[i] === 0 && px[i + 1] === 0 && px[i + 2] === 0) blank++;
    else if (px[i] > 200 && px[i + 2] < 100) lit++;
    else if (px[i + 2] > 200 && px[i] < 100) shadowed++;
  }
  Object.assign(out, { blank, lit, shadowed, error: gl.getError() });
  return out;
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function runMedia(ipc) {
  const dir = await ipc.invoke("shell.path_app_data_dir", {});
  // A download is a navigation of the page until the shell has turned it into a
  // download; one begun before that would cancel it, so they are spaced out (a
  // second apart: on a busy machine 300 ms was too little for the turn).
  const names = [EXPORT_NAME, EXPORT_NAME, "../hostile-rel.bin", dir + "/hostile-abs.bin", "..", "a\\..\\..\\hostile-bs.bin"];
  const tags = ["first", "second", "hostile", "hostile", "hostile", "hostile"];
  for (let i = 0; i < names.length; i++) {
    download(names[i], payload(tags[i]));
    await pause(1000);
  }

  const out = { exportName: EXPORT_NAME };
  out.worker = await workerAnswer();
  try {
    out.webgl = webgl();
  } catch (e) {
    out.webgl = { err: String(e) };
  }
  return out;
}
