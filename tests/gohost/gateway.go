package main

import (
	"bufio"
	"fmt"
	"io"
	"os/exec"
	"strings"
	"syscall"
	"time"
)

// gateway is the demo gateway with its sample keyspace, started for one run: TLS with an
// authority of its own and a fixed token required on every call.
type gateway struct {
	cmd       *exec.Cmd
	target    string // host:port
	trustRoot string // PEM file of the authority the plugin has to trust
	token     string
	done      chan struct{}
}

func startGateway(binary, dir, token string) (*gateway, error) {
	cmd := exec.Command(binary, "--listen", "127.0.0.1:0", "--tls-dir", dir, "--token", token)
	cmd.SysProcAttr = &syscall.SysProcAttr{Pdeathsig: syscall.SIGKILL}
	stdout, err := cmd.StdoutPipe()
	if err != nil {
		return nil, err
	}
	var stderr strings.Builder
	cmd.Stderr = &stderr
	if err := cmd.Start(); err != nil {
		return nil, fmt.Errorf("start %s: %w", binary, err)
	}
	g := &gateway{cmd: cmd, token: token, done: make(chan struct{})}
	ready := make(chan struct{})
	go func() {
		defer close(g.done)
		scanner := bufio.NewScanner(stdout)
		for scanner.Scan() {
			line := scanner.Text()
			if rest := strings.TrimPrefix(line, "gateway listening on "); rest != line {
				g.target = strings.Fields(rest)[0]
			}
			if rest := strings.TrimPrefix(line, "trust root "); rest != line {
				g.trustRoot = rest
				close(ready)
			}
		}
		_, _ = io.Copy(io.Discard, stdout)
		_ = cmd.Wait()
	}()
	select {
	case <-ready:
		return g, nil
	case <-g.done:
		return nil, fmt.Errorf("the demo gateway did not start: %s", stderr.String())
	case <-time.After(30 * time.Second):
		g.stop()
		return nil, fmt.Errorf("the demo gateway did not start within 30 s")
	}
}

// stop ends the gateway: TERM, then KILL after 5 seconds.
func (g *gateway) stop() {
	_ = g.cmd.Process.Signal(syscall.SIGTERM)
	select {
	case <-g.done:
	case <-time.After(5 * time.Second):
		_ = g.cmd.Process.Kill()
		<-g.done
	}
}
