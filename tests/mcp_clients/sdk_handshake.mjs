// The handshake generation through @modelcontextprotocol/sdk (initialize).
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { main, serverParams } from './harness.mjs';

main('sdk handshake', async (place, onError) => {
  const client = new Client({ name: 'qb-test-sdk', version: '1.0.0' });
  client.onerror = onError;
  const transport = new StdioClientTransport(serverParams(place));
  let negotiated;
  transport.setProtocolVersion = (version) => { negotiated = version; };  // the client hands over the agreed revision
  await client.connect(transport);
  return { client, close: () => client.close(), version: () => negotiated };
}, '2025-11-25');
