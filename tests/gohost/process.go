package main

import (
	"bufio"
	"encoding/base64"
	"fmt"
	"io"
	"os"
	"os/exec"
	"path/filepath"
	"strconv"
	"strings"
	"syscall"
	"time"
)

// What the dashboard server puts into a plugin's environment, and the versions it speaks.
const (
	magicCookieKey   = "vontra_plugin_type"
	magicCookieValue = "datasource"
	appVersion       = "2"
	// How long the host waits for the handshake line.
	startTimeout = 60 * time.Second
)

// handshake is the plugin's handshake line as the host reads it.
type handshake struct {
	line       string
	address    string
	serverCert []byte // DER; nil without mutual TLS
	multiplex  bool
}

// pluginProcess is one launched plugin: its handshake, its log lines and its end.
type pluginProcess struct {
	cmd       *exec.Cmd
	handshake handshake
	logs      *logWatch
	exited    chan struct{} // closed once the process is reaped and both pipes reached their end
	waitErr   error
}

// launchOptions say how the host starts the plugin.
type launchOptions struct {
	binary     string
	env        []string // the host's own environment passed on
	clientCert []byte   // PEM of the host's certificate; nil without mutual TLS
	multiplex  bool
}

// launchPlugin starts the plugin as the host does and reads its handshake line.
func launchPlugin(o launchOptions) (*pluginProcess, error) {
	env := append([]string{}, o.env...)
	env = append(env, magicCookieKey+"="+magicCookieValue, "PLUGIN_PROTOCOL_VERSIONS="+appVersion,
		"PLUGIN_MIN_PORT=10000", "PLUGIN_MAX_PORT=25000")
	if o.clientCert != nil {
		env = append(env, "PLUGIN_CLIENT_CERT="+string(o.clientCert))
	}
	if o.multiplex {
		env = append(env, "PLUGIN_MULTIPLEX_GRPC=true")
	}
	cmd := exec.Command(o.binary)
	cmd.Env = env
	// The plugin never outlives a host that dies without stopping it.
	cmd.SysProcAttr = &syscall.SysProcAttr{Pdeathsig: syscall.SIGKILL}
	stdout, err := cmd.StdoutPipe()
	if err != nil {
		return nil, err
	}
	stderr, err := cmd.StderrPipe()
	if err != nil {
		return nil, err
	}
	if err := cmd.Start(); err != nil {
		return nil, fmt.Errorf("start %s: %w", o.binary, err)
	}
	p := &pluginProcess{cmd: cmd, logs: newLogWatch(), exited: make(chan struct{})}
	lines := make(chan string, 1)
	stdoutDone := make(chan struct{})
	stderrDone := make(chan struct{})
	go func() {
		defer close(stdoutDone)
		// The host reads the handshake with a line buffer of 64 KiB.
		r := bufio.NewReaderSize(stdout, hostLineBytes)
		line, err := r.ReadSlice('\n')
		if err == nil {
			lines <- string(line)
		}
		close(lines)
		// Later output is read and thrown away, so that it never blocks the plugin.
		_, _ = io.Copy(io.Discard, r)
	}()
	go func() {
		defer close(stderrDone)
		p.logs.read(stderr)
	}()
	go func() {
		<-stdoutDone
		<-stderrDone
		p.waitErr = cmd.Wait()
		close(p.exited)
	}()

	select {
	case line, ok := <-lines:
		if !ok {
			status, err := p.waitExit(5 * time.Second)
			return nil, fmt.Errorf("plugin exited before we could connect (status %d, %v)", status, err)
		}
		h, err := parseHandshake(line, o.clientCert != nil, o.multiplex)
		if err != nil {
			p.kill()
			return nil, err
		}
		p.handshake = h
		return p, nil
	case <-time.After(startTimeout):
		p.kill()
		return nil, fmt.Errorf("timeout while waiting for plugin to start")
	}
}

// parseHandshake checks the line field by field as the host does.
func parseHandshake(line string, mtls, multiplex bool) (handshake, error) {
	h := handshake{line: strings.TrimSpace(line)}
	f := strings.Split(h.line, "|")
	if len(f) < 6 {
		return h, fmt.Errorf("unrecognized remote plugin message: %q", h.line)
	}
	if f[0] != "1" {
		return h, fmt.Errorf("incompatible core API version with plugin: %q", f[0])
	}
	if f[1] != appVersion {
		return h, fmt.Errorf("incompatible API version with plugin: %q", f[1])
	}
	if f[2] != "unix" {
		return h, fmt.Errorf("unknown address type: %q", f[2])
	}
	if !filepath.IsAbs(f[3]) {
		return h, fmt.Errorf("socket path is not absolute: %q", f[3])
	}
	h.address = f[3]
	if f[4] != "grpc" {
		return h, fmt.Errorf("unsupported plugin protocol %q", f[4])
	}
	if mtls {
		der, err := base64.RawStdEncoding.DecodeString(f[5])
		if err != nil || len(f[5]) <= 50 {
			return h, fmt.Errorf("error parsing server cert: %q (%v)", f[5], err)
		}
		h.serverCert = der
	} else if f[5] != "" {
		return h, fmt.Errorf("a server certificate without a client certificate: %q", f[5])
	}
	switch {
	case multiplex:
		if len(f) < 7 {
			return h, fmt.Errorf("client requested gRPC broker multiplexing but plugin does not support the feature")
		}
		on, err := strconv.ParseBool(f[6])
		if err != nil || !on {
			return h, fmt.Errorf("client requested gRPC broker multiplexing but plugin does not support the feature")
		}
		h.multiplex = true
	case len(f) > 6:
		return h, fmt.Errorf("a seventh field without multiplexing asked for: %q", h.line)
	}
	return h, nil
}

// waitExit waits up to grace for the process to be gone and returns its exit status.
func (p *pluginProcess) waitExit(grace time.Duration) (int, error) {
	select {
	case <-p.exited:
	case <-time.After(grace):
		p.kill()
		return -1, fmt.Errorf("the plugin did not exit within %v", grace)
	}
	if p.cmd.ProcessState == nil {
		return -1, p.waitErr
	}
	return p.cmd.ProcessState.ExitCode(), nil
}

// kill ends the process at once and waits until it is reaped.
func (p *pluginProcess) kill() {
	_ = p.cmd.Process.Kill()
	<-p.exited
}

// socketGone tells whether the plugin removed its socket file.
func (p *pluginProcess) socketGone() bool {
	_, err := os.Stat(p.handshake.address)
	return os.IsNotExist(err)
}
