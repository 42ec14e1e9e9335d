package main

import (
	"context"
	"crypto/tls"
	"fmt"
	"io"
	"math"
	"net"
	"sync"
	"time"

	"google.golang.org/grpc"
	"google.golang.org/grpc/credentials"
	"google.golang.org/protobuf/types/known/emptypb"

	"vontra/gen/plugin"
	"yamux"
)

const dialTimeout = 30 * time.Second

// hostConnection is the host's one gRPC connection to a plugin, either straight on the socket or
// as the first stream of a multiplexed session over it, with the two streams the host keeps open
// on it for the plugin's lifetime: the connection broker and the standard-output relay.
type hostConnection struct {
	conn    *grpc.ClientConn
	session *yamux.Session // nil when not multiplexed

	broker      plugin.GRPCBroker_StartStreamClient
	stopStreams context.CancelFunc
	streamsDone sync.WaitGroup

	mu          sync.Mutex
	closing     bool
	streamErr   error // a stream that failed before the host began closing
	brokerOffer int
}

// connect dials the plugin the way its handshake says; tlsConfig is nil without mutual TLS.
func connect(h handshake, tlsConfig *tls.Config) (*hostConnection, error) {
	hc := &hostConnection{}
	dial := func(ctx context.Context, _ string) (net.Conn, error) {
		var d net.Dialer
		return d.DialContext(ctx, "unix", h.address)
	}
	if h.multiplex {
		raw, err := net.DialTimeout("unix", h.address, dialTimeout)
		if err != nil {
			return nil, err
		}
		config := yamux.DefaultConfig()
		config.LogOutput = io.Discard
		if hc.session, err = yamux.Client(raw, config); err != nil {
			raw.Close()
			return nil, err
		}
		// Every gRPC connection of the host is one stream of the session.
		dial = func(context.Context, string) (net.Conn, error) { return hc.session.Open() }
	}
	transport := grpc.WithInsecure()
	if tlsConfig != nil {
		transport = grpc.WithTransportCredentials(credentials.NewTLS(tlsConfig))
	}
	ctx, cancel := context.WithTimeout(context.Background(), dialTimeout)
	defer cancel()
	// The target is a dummy: the dialer alone decides where the connection goes.
	conn, err := grpc.DialContext(ctx, "passthrough:///plugin", transport, grpc.WithContextDialer(dial),
		grpc.WithBlock(), grpc.WithDefaultCallOptions(grpc.MaxCallRecvMsgSize(math.MaxInt32),
			grpc.MaxCallSendMsgSize(math.MaxInt32)))
	if err != nil {
		hc.closeSession()
		return nil, fmt.Errorf("the plugin does not answer on its socket: %w", err)
	}
	hc.conn = conn
	if err := hc.openStreams(); err != nil {
		conn.Close()
		hc.closeSession()
		return nil, err
	}
	return hc, nil
}

// openStreams opens the broker and the standard-output relay as the host does right after
// connecting, and reads both until they end.
func (hc *hostConnection) openStreams() error {
	ctx, cancel := context.WithCancel(context.Background())
	hc.stopStreams = cancel
	broker, err := plugin.NewGRPCBrokerClient(hc.conn).StartStream(ctx)
	if err != nil {
		return fmt.Errorf("broker stream: %w", err)
	}
	hc.broker = broker
	stdio, err := plugin.NewGRPCStdioClient(hc.conn).StreamStdio(ctx, &emptypb.Empty{})
	if err != nil {
		return fmt.Errorf("stdio stream: %w", err)
	}
	hc.streamsDone.Add(2)
	go hc.read("broker", func() error {
		_, err := broker.Recv()
		if err == nil {
			// This plugin brokers no connections of its own.
			hc.mu.Lock()
			hc.brokerOffer++
			hc.mu.Unlock()
		}
		return err
	})
	// What the plugin relays is thrown away, as the host does by default.
	go hc.read("stdio", func() error {
		_, err := stdio.Recv()
		return err
	})
	return nil
}

// read receives on the stream `name` until it ends.
func (hc *hostConnection) read(name string, recv func() error) {
	defer hc.streamsDone.Done()
	for {
		if err := recv(); err != nil {
			hc.streamEnded(name, err)
			return
		}
	}
}

// streamEnded notes a connection stream that the plugin ended while the host still used it.
func (hc *hostConnection) streamEnded(name string, err error) {
	hc.mu.Lock()
	defer hc.mu.Unlock()
	if !hc.closing && hc.streamErr == nil {
		hc.streamErr = fmt.Errorf("the %s stream ended before the host closed it: %w", name, err)
	}
}

// streamProblems reports a connection stream that failed or an unexpected broker offer.
func (hc *hostConnection) streamProblems() error {
	hc.mu.Lock()
	defer hc.mu.Unlock()
	if hc.streamErr != nil {
		return hc.streamErr
	}
	if hc.brokerOffer > 0 {
		return fmt.Errorf("the plugin offered %d brokered connections", hc.brokerOffer)
	}
	return nil
}

// shutdown stops the plugin the host's way: close the broker, call the controller's Shutdown
// (its answer may never come and is ignored), close the connection.
func (hc *hostConnection) shutdown() {
	hc.mu.Lock()
	hc.closing = true
	hc.mu.Unlock()
	_ = hc.broker.CloseSend()
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	_, _ = plugin.NewGRPCControllerClient(hc.conn).Shutdown(ctx, &plugin.Empty{})
	cancel()
	hc.stopStreams()
	hc.conn.Close()
	hc.closeSession()
	hc.streamsDone.Wait()
}

func (hc *hostConnection) closeSession() {
	if hc.session != nil {
		hc.session.Close()
	}
}
